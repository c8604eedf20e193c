// fuzz_splitter.cpp: fuzz target for the library's SQL scanner. The first byte picks the
// dialect (bit 0) and whether backslashes escape in strings (bit 1), the rest is a batch.
// Checks that the tokens cover the text exactly, one after the other, that every statement
// and every COPY data block split off is a piece of the batch, the statements in order,
// that the completeness scan's line ends move forward and stay in the text, and that the
// check of where the text ends (inside quoted text, inside COPY data) gives the same
// answer grown line by line as from the start.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Reader in(data, size);
  const std::uint8_t mode = in.byte();
  const vtlib::Dialect dialect =
      (mode & 1) != 0 ? vtlib::Dialect::kPostgres : vtlib::Dialect::kSqlite;
  const bool backslashStrings = (mode & 2) != 0;
  const std::string text = in.rest();

  vtlib::Lexer lexer(text, dialect, backslashStrings);
  vtlib::Token token{};
  std::size_t at = 0;
  while (lexer.next(token)) {
    if (token.begin != at || token.end <= token.begin || token.end > text.size()) std::abort();
    at = token.end;
  }
  if (at != text.size()) std::abort();

  std::vector<vtlib::CopyInData> copyIn;
  const std::vector<std::string> statements =
      vtlib::splitStatements(text, dialect, backslashStrings, nullptr, &copyIn);
  for (const std::string& statement : statements) {
    if (statement.empty() || text.find(statement) == std::string::npos) std::abort();
    (void)vtlib::leadingVerb(statement, dialect);
  }
  for (const vtlib::CopyInData& copy : copyIn) {
    if (copy.statement >= statements.size()) std::abort();
    if (!copy.data.empty() && text.find(copy.data) == std::string::npos) std::abort();
  }
  std::size_t last = 0;
  for (const vtlib::StatementSpan& span :
       vtlib::splitStatementSpans(text, dialect, backslashStrings)) {
    if (span.begin < last || span.end <= span.begin || span.end > text.size()) std::abort();
    last = span.end;
  }
  for (std::size_t end = vtlib::nextCompleteLineEnd(text, 0, 0); end != std::string::npos;) {
    if (end > text.size() || (end < text.size() && text[end - 1] != '\n')) std::abort();
    const std::size_t next = vtlib::nextCompleteLineEnd(text, 0, end);
    if (next != std::string::npos && next <= end) std::abort();
    end = next;
  }
  vtlib::CopyScan grown;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', end + 1)) {
    const std::string_view prefix(text.data(), end + 1);
    vtlib::CopyScan fresh;
    if (vtlib::textEnd(prefix, dialect, backslashStrings, grown) !=
        vtlib::textEnd(prefix, dialect, backslashStrings, fresh))
      std::abort();
  }
  (void)vtlib::leadingVerb(text, dialect);
  return 0;
}
