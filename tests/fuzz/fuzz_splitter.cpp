// fuzz_splitter.cpp: fuzz target for the library's SQL scanner. The first byte picks the
// dialect (bit 0) and whether backslashes escape in strings (bit 1), the rest is a batch. Checks
// that the tokens cover the text exactly, one after the other, that every statement and every COPY
// data block split off is a piece of the batch, and that the check for COPY data gives the same
// answer grown line by line as from the start.
#include <cstdlib>
#include <string>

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

  const vtlib::Batch batch = vtlib::splitBatch(text, dialect, backslashStrings);
  for (const std::string& statement : batch.statements) {
    if (statement.empty() || text.find(statement) == std::string::npos) std::abort();
    (void)vtlib::leadingVerb(statement, dialect);
  }
  for (const vtlib::CopyInData& copy : batch.copyIn) {
    if (copy.statement >= batch.statements.size()) std::abort();
    if (!copy.data.empty() && text.find(copy.data) == std::string::npos) std::abort();
  }
  vtlib::CopyScan grown;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', end + 1)) {
    const std::string_view prefix(text.data(), end + 1);
    vtlib::CopyScan fresh;
    if (vtlib::endsInCopyData(prefix, dialect, backslashStrings, grown) !=
        vtlib::endsInCopyData(prefix, dialect, backslashStrings, fresh))
      std::abort();
  }
  (void)vtlib::leadingVerb(text, dialect);
  return 0;
}
