// batch_text.cpp: the Batch a backend runs, made from the command text (batch_text.h).
// An engine that finds statement ends itself gets the command text whole, with the
// compute clauses overwritten by blanks: it never sees the library's own syntax, and
// every offset and line in it is still the command text's. An engine that gets the
// statements gets each with its own ';', as the text holds it.
#include "batch_text.h"

namespace vtlib {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

void endStatements(std::string_view text, const std::vector<StatementSpan>& spans,
                   std::vector<std::string>& statements, std::size_t from,
                   const ComputeSource& compute) {
  for (std::size_t k = 0; k < spans.size() && from + k < statements.size(); ++k) {
    const std::size_t i = from + k;
    if (compute.replaced(i)) continue;  // the layer fails it; what it sends is its own
    const StatementSpan& span = spans[k];
    // The scanner's span stops short of the ';' by blanks only (a comment before the ';'
    // belongs to the statement).
    std::size_t semicolon = span.end;
    while (semicolon < text.size() && isBlank(text[semicolon])) ++semicolon;
    if (semicolon >= text.size() || text[semicolon] != ';') continue;
    std::string& statement = statements[i];
    const std::size_t clause = compute.clauseStart(i);
    if (clause != std::string::npos) {
      statement.resize(clause);
      for (std::size_t at = span.begin + clause; at < span.end; ++at)
        statement.push_back(text[at] == '\n' ? '\n' : ' ');
    }
    statement.append(text.substr(span.end, semicolon + 1 - span.end));
  }
}

bool buildBatch(std::string_view text, Connection& conn, ResultSource& inner, FrontRecut& recut,
                ComputeSource& compute, Batch& batch) {
  const Dialect dialect = conn.dialect();
  std::vector<StatementSpan> spans;
  batch.backslashStrings = conn.backslashStrings();
  batch.statements = recut.cut(text, dialect, batch.backslashStrings, &spans, &batch.copyIn);
  batch.recut = &recut;
  batch.places.clear();
  batch.text.clear();
  batch.places.reserve(spans.size());
  for (const StatementSpan& span : spans)
    batch.places.push_back(StatementPlace{span.begin, span.end, true});
  const bool computes = compute.prepare(inner, batch.statements, dialect, batch.backslashStrings);
  if (!conn.findsStatementEnds()) {
    endStatements(text, spans, batch.statements, 0, compute);
    return computes;
  }
  spans = std::vector<StatementSpan>();
  // The engine gets the text; the statements' own copies are not needed any more.
  batch.statements = std::vector<std::string>();
  batch.text.assign(text);
  if (!computes) return false;
  for (std::size_t i = 0; i < batch.places.size(); ++i) {
    const std::size_t clause = compute.clauseStart(i);
    if (clause == std::string::npos) continue;
    StatementPlace& place = batch.places[i];
    // Line ends stay: the engine's text keeps the command text's lines.
    for (std::size_t at = place.begin + clause; at < place.end; ++at)
      if (batch.text[at] != '\n') batch.text[at] = ' ';
    place.run = !compute.replaced(i);
  }
  return true;
}

}  // namespace vtlib
