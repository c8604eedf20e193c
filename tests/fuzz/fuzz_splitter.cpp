// fuzz_splitter.cpp: fuzz target for the library's SQL scanner. The first byte picks the
// dialect, the rest is a batch. Checks that the tokens cover the text exactly, one after
// the other, that every statement split off is a piece of the batch, in order, and that
// the completeness scan's line ends move forward and stay in the text.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "splitter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Reader in(data, size);
  const vtlib::Dialect dialect =
      (in.byte() & 1) != 0 ? vtlib::Dialect::kPostgres : vtlib::Dialect::kSqlite;
  const std::string text = in.rest();

  vtlib::Lexer lexer(text, dialect);
  vtlib::Token token{};
  std::size_t at = 0;
  while (lexer.next(token)) {
    if (token.begin != at || token.end <= token.begin || token.end > text.size()) std::abort();
    at = token.end;
  }
  if (at != text.size()) std::abort();

  for (const std::string& statement : vtlib::splitStatements(text, dialect)) {
    if (statement.empty() || text.find(statement) == std::string::npos) std::abort();
    (void)vtlib::leadingVerb(statement, dialect);
  }
  std::size_t last = 0;
  for (const vtlib::StatementSpan& span : vtlib::splitStatementSpans(text, dialect)) {
    if (span.begin < last || span.end <= span.begin || span.end > text.size()) std::abort();
    last = span.end;
  }
  for (std::size_t end = vtlib::nextCompleteLineEnd(text, 0, 0); end != std::string::npos;) {
    if (end > text.size() || (end < text.size() && text[end - 1] != '\n')) std::abort();
    const std::size_t next = vtlib::nextCompleteLineEnd(text, 0, end);
    if (next != std::string::npos && next <= end) std::abort();
    end = next;
  }
  (void)vtlib::leadingVerb(text, dialect);
  return 0;
}
