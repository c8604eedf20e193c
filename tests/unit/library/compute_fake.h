// compute_fake.h: a scripted ResultSource for the compute layer's tests, and helpers that
// make cells and print the events of a source as one line of text. The fake overwrites a
// row's bytes when it steps past it, so a layer that reads cells too late sees garbage.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "bytes.h"
#include "vt.h"

namespace ctest {

using Cell = std::optional<std::vector<unsigned char>>;  // nullopt: NULL
using Row = std::vector<Cell>;

template <typename T>
Cell num(T v) {
  const std::string b = qtest::raw(v);
  return std::vector<unsigned char>(b.begin(), b.end());
}
inline Cell i4(std::int32_t v) { return num(v); }
inline Cell u1(std::uint8_t v) { return num(v); }
inline Cell i2(std::int16_t v) { return num(v); }
inline Cell i8(std::int64_t v) { return num(v); }
inline Cell f8(double v) { return num(v); }
inline Cell chr(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }
inline const Cell kNull = std::nullopt;

// One statement of the script.
struct FakeStatement {
  std::vector<vtlib::ColumnDesc> columns;  // empty: a statement without rows
  std::vector<Row> rows;
  bool ok = true;  // false: the statement fails after its rows
};

class FakeSource final : public vtlib::ResultSource {
 public:
  explicit FakeSource(std::vector<FakeStatement> script) : script_(std::move(script)) {}

  vtlib::Step step(vtlib::Sink&) override {
    garble();
    if (statement_ >= script_.size()) return vtlib::Step::kBatchEnd;
    const FakeStatement& st = script_[statement_];
    if (!columnsDone_) {
      columnsDone_ = true;
      if (!st.columns.empty()) return vtlib::Step::kColumns;
    }
    if (!st.columns.empty() && row_ < st.rows.size()) {
      load(st.rows[row_++]);
      return vtlib::Step::kRow;
    }
    outcome_ = vtlib::Outcome{st.ok, false, 0};
    index_ = static_cast<int>(statement_);
    ++statement_;
    row_ = 0;
    columnsDone_ = false;
    return vtlib::Step::kStatementEnd;
  }
  int statementIndex() const override {
    return statement_ < script_.size() && columnsDone_ ? static_cast<int>(statement_) : index_;
  }
  const std::vector<vtlib::ColumnDesc>& columns() const override {
    return script_[static_cast<std::size_t>(statementIndex())].columns;
  }
  const vtrowinfor* cells() const override { return cells_.data(); }
  vtlib::Outcome outcome() const override { return outcome_; }

 private:
  void load(const Row& row) {
    bytes_.clear();
    for (const Cell& c : row) {
      if (c)
        bytes_.push_back(*c);
      else
        bytes_.emplace_back();
    }
    cells_.clear();
    for (std::size_t i = 0; i < row.size(); ++i) {
      // A NULL has no data; an empty value has data of length 0.
      unsigned char* data = nullptr;
      if (row[i]) data = bytes_[i].empty() ? vtlib::emptyValueData() : bytes_[i].data();
      cells_.push_back(vtrowinfor{static_cast<std::int32_t>(bytes_[i].size()), data});
    }
  }
  void garble() {
    for (auto& b : bytes_) {
      if (!b.empty()) std::memset(b.data(), 0xA5, b.size());
    }
    for (auto& c : cells_) c.vtdatalen = 0x5A5A;
  }

  std::vector<FakeStatement> script_;
  std::size_t statement_ = 0;
  std::size_t row_ = 0;
  bool columnsDone_ = false;
  int index_ = 0;
  vtlib::Outcome outcome_;
  std::vector<std::vector<unsigned char>> bytes_;
  std::vector<vtrowinfor> cells_;
};

class RecordingSink final : public vtlib::Sink {
 public:
  void message(const vtlib::Message& msg) override { messages.push_back(msg); }
  void error(int, int vterr, int, const char*, const char*) override { errors.push_back(vterr); }
  std::vector<vtlib::Message> messages;
  std::vector<int> errors;
};

// A value in its binary form as text: integers in decimal, floats with %g, money as
// ten-thousandths with an "m", characters quoted, NULL (no data) as NULL.
inline std::string showValue(std::uint8_t type, const unsigned char* p, std::int32_t len) {
  if (p == nullptr) return "NULL";
  auto read = [&](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  char buf[64];
  switch (type) {
    case VTINT:
    case VTINTN:
    case VTSMALLINT:
    case VTTINYINT:
      if (len == 1) return std::to_string(p[0]);
      if (len == 2) return std::to_string(read(std::int16_t{}));
      if (len == 4) return std::to_string(read(std::int32_t{}));
      return std::to_string(read(std::int64_t{}));
    case VTFLOAT:
      std::snprintf(buf, sizeof buf, "%g", read(double{}));
      return buf;
    case VTREAL:
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(read(float{})));
      return buf;
    case VTMONEY:
      return "m" + std::to_string(read(std::int64_t{}));
    default:
      return "'" + std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len)) +
             "'";
  }
}

// Read `source` to kBatchEnd and describe every event: "cols", "row <first cell>",
// "c<id>[v,...]" for compute rows, "end" / "fail" for statement ends, and "msg <number>"
// for each message the sink got during the step. Checks that each compute row's record
// matches its descriptor.
inline std::string transcript(vtlib::ResultSource& source, RecordingSink& sink) {
  std::string out;
  for (int guard = 0; guard < 10000; ++guard) {
    const std::size_t before = sink.messages.size();
    const vtlib::Step step = source.step(sink);
    for (std::size_t m = before; m < sink.messages.size(); ++m)
      out += "msg " + std::to_string(sink.messages[m].number) + " | ";
    switch (step) {
      case vtlib::Step::kPending:
        out += "pending | ";
        break;
      case vtlib::Step::kColumns:
        out += "cols | ";
        break;
      case vtlib::Step::kRow: {
        const vtrowinfor& c = source.cells()[0];
        out += "row " + showValue(source.columns()[0].type, c.vtdataptr, c.vtdatalen) + " | ";
        break;
      }
      case vtlib::Step::kCompute: {
        const int id = source.computeId();
        vtacomputes* desc = source.computes();
        for (int k = 1; k < id && desc != nullptr; ++k) desc = desc->nextcompute;
        if (desc == nullptr) return out + "BAD CHAIN";
        const vtaltdata* row = source.altData()[id - 1];
        if (row->numaltcols != desc->vtnumaltcols || desc->altcomputeid != id)
          return out + "BAD RECORD";
        out += "c" + std::to_string(id) + "[";
        for (int k = 0; k < row->numaltcols; ++k) {
          if (k > 0) out += ",";
          const vtarowinfor* cell = row->altdata[k];
          out += showValue(desc->vtalts[k]->altcoltype, cell->vtadataptr, cell->vtadatalen);
        }
        out += "] | ";
        break;
      }
      case vtlib::Step::kCopyData:
        out += "copy " + std::string(source.copyData()) + " | ";
        break;
      case vtlib::Step::kStatementEnd:
        out += source.outcome().ok ? "end | " : "fail | ";
        break;
      case vtlib::Step::kBatchEnd:
        return out + "done";
    }
  }
  return out + "RUNAWAY";
}

}  // namespace ctest
