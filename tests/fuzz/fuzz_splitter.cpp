// fuzz_splitter.cpp: fuzz target for the library's SQL scanner. The first byte picks the
// dialect, the rest is a batch. Checks that the tokens cover the text exactly, one after
// the other, and that every statement split off is a piece of the batch.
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
  (void)vtlib::leadingVerb(text, dialect);
  return 0;
}
