// batch_text.cpp: the Batch a backend runs, made from the command text (batch_text.h).
// An engine that finds statement ends itself gets the command text whole, with the
// compute clauses overwritten by blanks: it never sees the library's own syntax, and
// every offset and line in it is still the command text's.
#include "batch_text.h"

namespace vtlib {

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
  spans = std::vector<StatementSpan>();
  const bool computes = compute.prepare(inner, batch.statements, dialect, batch.backslashStrings);
  if (!conn.findsStatementEnds()) return computes;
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
