// backend_kit.h: the policy every backend shares, written once: how far a result is read
// ahead before it is described and how its column lengths are settled from those rows,
// the conversion-failure messages 10100 and when they are given, what kind of statement
// a text is by the library's scanner, and the block in which a backend's thread hands
// converted rows to the caller's. Knows no engine API; included only by backends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.h"

namespace vtlib {

// ---- Row blocks -----------------------------------------------------------------------

// A block is handed over once it holds kBlockRows rows or kBlockBytes bytes of values.
constexpr std::size_t kBlockRows = 512;
constexpr std::size_t kBlockBytes = 256 * 1024;

// Where a cell's value lies in its block's bytes.
struct BlockCell {
  std::size_t offset;
  std::int32_t len;  // 0 for an empty value, and for a NULL
  bool null;         // NULL, or a value that could not be converted
};

// Rows converted to the library's binary forms (or COPY data lines, one cell each), made
// on a backend's own thread and handed to the caller's in one piece.
struct RowBlock {
  std::size_t columns = 0;
  std::size_t count = 0;  // rows (a result may have no columns)
  std::vector<unsigned char> bytes;
  std::vector<BlockCell> cells;  // rows x columns
  std::size_t rows() const { return count; }
  bool full() const { return count >= kBlockRows || bytes.size() >= kBlockBytes; }
  // Empty it for rows of `n` columns, keeping its memory.
  void reset(std::size_t n) {
    columns = n;
    count = 0;
    bytes.clear();
    cells.clear();
  }
};

// Blocks kept for reuse between a backend's thread and the caller's: at most `keep`, and
// none that grew for a few huge values. Not locked itself: its owner's lock guards it.
class BlockSpares {
 public:
  explicit BlockSpares(std::size_t keep) : keep_(keep) {}
  // A kept block, emptied for rows of `columns` columns, or null when none is kept.
  std::unique_ptr<RowBlock> take(std::size_t columns) {
    if (spare_.empty()) return nullptr;
    std::unique_ptr<RowBlock> block = std::move(spare_.back());
    spare_.pop_back();
    block->reset(columns);
    return block;
  }
  void give(std::unique_ptr<RowBlock> block) {
    if (block && spare_.size() < keep_ && block->bytes.capacity() <= 4 * kBlockBytes)
      spare_.push_back(std::move(block));
  }

 private:
  std::size_t keep_;
  std::vector<std::unique_ptr<RowBlock>> spare_;
};

// A block for rows of `columns` columns: a kept one from `spares` (taken under `mu`), else
// a new one.
template <typename Mutex>
std::unique_ptr<RowBlock> takeBlock(Mutex& mu, BlockSpares& spares, std::size_t columns) {
  std::unique_ptr<RowBlock> block;
  {
    std::lock_guard<Mutex> lock(mu);
    block = spares.take(columns);
  }
  if (block) return block;
  block = std::make_unique<RowBlock>();
  block->reset(columns);
  return block;
}

// ---- Read-ahead ---------------------------------------------------------------------

// A result is described after its first kReadAheadRows rows, or after fewer rows once
// their stored values take kReadAheadBytes bytes, or at its end when it is shorter.
constexpr int kReadAheadRows = 1000;
constexpr std::size_t kReadAheadBytes = std::size_t{64} << 20;

// Counts the rows a backend has read ahead of one result. Feed it each row as it is read
// ahead (with the bytes its stored values take, as the engine gives them) and stop
// reading ahead once full().
class ReadAheadLimit {
 public:
  // True once kReadAheadRows rows or kReadAheadBytes bytes have been counted.
  bool full() const { return rows_ >= kReadAheadRows || bytes_ >= kReadAheadBytes; }
  // Count one row read ahead whose values take `valueBytes` bytes.
  void addRow(std::size_t valueBytes) {
    ++rows_;
    bytes_ += valueBytes;
  }
  int rows() const { return rows_; }
  std::size_t bytes() const { return bytes_; }

 private:
  int rows_ = 0;
  std::size_t bytes_ = 0;
};

// How a column's length is settled from the read-ahead rows.
enum class LengthRule {
  kFixed,    // the column keeps the length it was described with
  kIntFits,  // an integer column: 4 when every read-ahead value took 4 bytes or fewer, else 8
  kLongest,  // the longest read-ahead value, at least the length it was described with,
             // and at least kNullLength when a read-ahead value was NULL
};

// The least length of a kLongest column in which the read-ahead saw a NULL: "NULL" then
// fits under its heading.
constexpr std::int32_t kNullLength = 4;

// Settles the lengths of a result's columns from the data lengths of its read-ahead
// values in their binary form (vt.h). Construct it with one rule per column, feed it
// every read-ahead value of the columns whose rule is not kFixed (addNull for a NULL;
// nothing for a value that could not be converted), then apply() it to the column
// descriptions.
class ColumnSizer {
 public:
  explicit ColumnSizer(std::vector<LengthRule> rules)
      : rules_(std::move(rules)), longest_(rules_.size(), 0), sawNull_(rules_.size(), false) {}

  // True when `column`'s length depends on its values.
  bool needsValues(std::size_t column) const { return rules_[column] != LengthRule::kFixed; }
  // One read-ahead value of `column`, `length` bytes in its binary form (0 when empty).
  void addValue(std::size_t column, std::int32_t length) {
    if (length > longest_[column]) longest_[column] = length;
  }
  // One read-ahead NULL of `column`.
  void addNull(std::size_t column) { sawNull_[column] = true; }
  // One read-ahead value of `column`, of vt type `type`, at data (`length` bytes). A
  // character value (char, varchar) counts the screen columns it takes when it is valid
  // UTF-8 (textwidth.h), any other value its bytes.
  void addValue(std::size_t column, std::uint8_t type, const unsigned char* data,
                std::int32_t length);
  // Set each column's length by its rule. Requires: columns.size() equals the rule count.
  void apply(std::vector<ColumnDesc>& columns) const;

 private:
  std::vector<LengthRule> rules_;
  std::vector<std::int32_t> longest_;
  std::vector<bool> sawNull_;
};

// ---- Conversion failures ------------------------------------------------------------

// The message 10100 (level 10, state 1) for a value of `column` that cannot be converted
// to the column's type; the value is delivered as NULL.
Message conversionFailedMessage(const ColumnDesc& column);

// The message 10100 (level 10, state 1) given at a statement's end for `column`, whose
// `count` values (count > 0) could not be converted to the type named `typeName` and
// were delivered as NULL: "3 values of column 'n' could not be converted to int and were
// shown as NULL" ("1 value ... was shown" for one).
Message conversionCountMessage(std::string_view column, std::string_view typeName,
                               std::int64_t count);

// The name of a vt type in messages ("money", "datetime", ...; "its type" for a type
// whose values are never converted).
const char* typeName(std::uint8_t code);

// A statement reports the first failed conversion of each column, and only that one.
// Reset it with the column count when a statement's result is described, and ask it at
// each failure whether this one is to be reported.
class ConversionReports {
 public:
  void reset(std::size_t columns) { reported_.assign(columns, false); }
  // True when this is `column`'s first failure since reset() (and marks it reported).
  bool first(std::size_t column) {
    if (reported_[column]) return false;
    reported_[column] = true;
    return true;
  }

 private:
  std::vector<bool> reported_;
};

// ---- Statement kind -----------------------------------------------------------------

// What the library's scanner tells about a statement without asking its engine.
struct StatementKind {
  bool changesRows = false;  // INSERT, UPDATE, DELETE, REPLACE: its end counts rows changed
  bool returnsRows = false;  // a query (SELECT, VALUES, TABLE, SHOW, FETCH, EXPLAIN, or a
                             // WITH ending in SELECT or VALUES) or a statement with a
                             // RETURNING clause
};

// The kind of `statement` (one statement of a batch) by its leading verb (splitter.h's
// leadingVerb, after any opening parentheses) and a RETURNING keyword outside strings,
// quoted names and comments.
StatementKind statementKind(std::string_view statement, Dialect dialect);

// Whether the statement a batch runs now, or ran last, returns rows: what the front asks
// (Connection::runningReturnsRows) when a batch is cancelled before its first result was
// read. It outlasts the batch's end, so the answer is the same whether the cancel (a
// time-out) came while the statement ran or just after its reply arrived. Kept with the
// batch's generation: a batch's thread that still winds down never changes the answer
// for a batch sent after it. Written on a backend's thread, read on the caller's.
class RowsFlag {
 public:
  // Statement of batch `gen` (> 0) returns rows, or does not. A write for an older batch
  // than the one last written is ignored.
  void set(std::uint64_t gen, bool returnsRows) {
    const std::uint64_t want = gen << 1 | (returnsRows ? 1U : 0U);
    std::uint64_t now = value_.load();
    while ((now >> 1) <= gen && !value_.compare_exchange_weak(now, want)) {
    }
  }
  // What was last set for batch `gen`; false when nothing was.
  bool of(std::uint64_t gen) const {
    const std::uint64_t now = value_.load();
    return (now >> 1) == gen && (now & 1U) != 0;
  }

 private:
  std::atomic<std::uint64_t> value_{0};  // generation << 1 | returns rows
};

}  // namespace vtlib
