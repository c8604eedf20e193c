// compute_plan.cpp: resolving compute clauses against a result's columns and building the
// compute descriptors and row records (see compute_plan.h). Every error names what is
// wrong, as written in the statement.
#include "compute/compute_plan.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "compute/compute_messages.h"

namespace vtlib {
namespace {

// sllist and the by-list numbers are single bytes.
constexpr std::size_t kMaxColumnNumber = 255;

// One empty name shared by the compute columns. It is an array because a string literal cannot be
// assigned to a non-const char pointer.
char kNoName[] = "";

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  // The casts are needed since std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Index of the column `ref` names, or -1.
int resolveColumn(const ComputeColumnRef& ref, const std::vector<ColumnDesc>& columns) {
  // A positive position counts from 1 and takes precedence over the name. With 5 columns, position
  // 3 gives index 2 and position 6 gives -1.
  if (ref.position > 0) {
    return static_cast<std::size_t>(ref.position) <= columns.size() ? ref.position - 1 : -1;
  }
  // When several columns share a name, the first one in the select list is taken.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A quoted name must match exactly; an unquoted one matches in any letter case.
    if (ref.quoted ? columns[i].name == ref.name : sameNameIgnoringCase(columns[i].name, ref.name))
      return static_cast<int>(i);
  }
  return -1;
}

const char* operatorWord(std::uint8_t op) {
  switch (op) {
    case VTAOPCNT:
      return "count";
    case VTAOPSUM:
      return "sum";
    case VTAOPAVG:
      return "avg";
    case VTAOPMIN:
      return "min";
    case VTAOPMAX:
      return "max";
    default:
      return "aggregate";
  }
}

// The kind of values a column holds, for messages.
const char* typeWords(std::uint8_t type) {
  // Used when aggregateType() refuses a column. It accepts integers, floats, money and decimals
  // for every operator operatorWord() knows, so those kinds have no words of their own here.
  switch (type) {
    case VTTEXT:
      return "text";
    case VTIMAGE:
      return "image";
    case VTBINARY:
    case VTVARBINARY:
      return "binary";
    case VTDATETIME:
    case VTSMALLDATETIME:
    case VTDATETIMEN:
      return "date and time";
    default:
      return "character";
  }
}

std::string byListText(const std::vector<ComputeColumnRef>& by) {
  std::string text;
  for (const ComputeColumnRef& ref : by) {
    if (!text.empty()) text += ", ";
    text += ref.name;
  }
  return text;
}

Message computeMessage(std::int32_t number, std::string text) {
  return Message{number, kComputeMsgState, kComputeMsgLevel, std::move(text)};
}

}  // namespace

void ComputePlan::clear() {
  // The clauses own the records that altPtrs_ points to, so both are emptied together. Pointers to
  // records taken from the plan earlier are invalid after this.
  clauses_.clear();
  altPtrs_.clear();
  longestBy_.clear();
  emitOrder_.clear();
  sourceNames_.clear();
}

// Resolve the aggregates of `in` into `clause`: their source columns, their compute
// descriptors and their accumulators.
bool ComputePlan::resolveAggregates(const ComputeClause& in, const std::vector<ColumnDesc>& columns,
                                    Clause& clause, Message& error) {
  for (const ComputeAggregate& agg : in.aggregates) {
    const int src = resolveColumn(agg.column, columns);
    // Indices count from 0 but the record stores the number from 1 in one byte, so index 254,
    // stored as 255, is the last that fits.
    if (src < 0 || static_cast<std::size_t>(src) >= kMaxColumnNumber) {
      error = computeMessage(
          kMsgComputeColumn,
          "Column " + describeColumnRef(agg.column) + " of a compute clause " +
              (src < 0 ? "is not in the select list." : "is beyond the 254th column."));
      return false;
    }
    // Value initialization zeroes the fields that are not set below.
    vtaltcolinfor col{};
    col.altcolname = kNoName;
    col.altoptype = agg.op;
    col.sllist = static_cast<std::uint8_t>(src + 1);
    const ColumnDesc& source = columns[static_cast<std::size_t>(src)];
    // The result type and length are written straight into the descriptor, and the accumulator
    // below is built from them, so the two agree.
    if (!aggregateType(agg.op, source.type, source.length, col.altcoltype, col.altcollength)) {
      error = computeMessage(kMsgComputeType, std::string("Aggregate ") + operatorWord(agg.op) +
                                                  " of a compute clause does not take column '" +
                                                  source.name + "', which holds " +
                                                  typeWords(source.type) + " values.");
      return false;
    }
    // These three lists grow together: entry k of each belongs to the same aggregate, and add()
    // and finish() rely on that. If a later aggregate fails, build() discards the partly filled
    // clause.
    clause.sources.push_back(src);
    clause.cols.push_back(col);
    clause.accs.emplace_back(agg.op, source.type, col.altcoltype, col.altcollength);
  }
  return true;
}

// Resolve the by-list of `in` into `clause`.
bool ComputePlan::resolveBy(const ComputeClause& in, const std::vector<ColumnDesc>& columns,
                            Clause& clause, Message& error) {
  for (const ComputeColumnRef& ref : in.by) {
    const int index = resolveColumn(ref, columns);
    if (index < 0 || static_cast<std::size_t>(index) >= kMaxColumnNumber) {
      error = computeMessage(kMsgComputeByColumn, "By-column " + describeColumnRef(ref) +
                                                      " of a compute clause is not in the select "
                                                      "list.");
      return false;
    }
    // The by-list is kept twice: as indices from 0 for comparing lists and finding cells, and as
    // one-byte numbers from 1 for the descriptor.
    clause.by.push_back(index);
    clause.bys.push_back(static_cast<unsigned char>(index + 1));
  }
  // Each column number may fit while the list is still too long, since a column can be repeated.
  // The descriptor holds the list's length in one byte.
  if (clause.by.size() > kMaxColumnNumber) {
    error = computeMessage(kMsgComputeByColumn, "A compute clause has more than 255 by-columns.");
    return false;
  }
  return true;
}

// Every clause's by-list must begin the longest one (clause `longest`).
bool ComputePlan::checkByPrefixes(const std::vector<ComputeClause>& clauses, std::size_t longest,
                                  Message& error) const {
  const std::vector<int>& top = clauses_[longest]->by;
  for (std::size_t ci = 0; ci < clauses_.size(); ++ci) {
    const std::vector<int>& by = clauses_[ci]->by;
    // Resolved indices are compared, so a column given by name matches the same column given by
    // position. With a longest list of {0, 2}, the lists {}, {0} and {0, 2} pass, while {2} and
    // {2, 0} fail. Reading `top` stays in range because no list is longer.
    if (std::equal(by.begin(), by.end(), top.begin())) continue;
    error = computeMessage(kMsgComputeByPrefix,
                           "The by-list (" + byListText(clauses[ci].by) +
                               ") of a compute clause is not a prefix of the by-list (" +
                               byListText(clauses[longest].by) +
                               "); the by-lists of a query's compute clauses must each begin the "
                               "longest one.");
    return false;
  }
  return true;
}

// Point the records at each other and at their columns and cells, now that no vector
// grows any more, and order the clauses innermost first.
void ComputePlan::linkRecords() {
  for (std::size_t ci = 0; ci < clauses_.size(); ++ci) {
    Clause& c = *clauses_[ci];
    const std::size_t n = c.cols.size();
    // These are addresses of vector elements, so adding a column to `cols` or a cell to `cells`
    // afterwards could leave them dangling.
    for (vtaltcolinfor& col : c.cols) c.colPtrs.push_back(&col);
    c.cells.assign(n, vtarowinfor{0, nullptr});
    for (vtarowinfor& cell : c.cells) c.cellPtrs.push_back(&cell);
    c.desc.vtnumaltcols = static_cast<std::uint16_t>(n);
    // Compute ids follow the order of the clauses in the statement and start at 1; the row record
    // below carries the same id, which ties a row to its descriptor.
    c.desc.altcomputeid = static_cast<std::uint16_t>(ci + 1);
    c.desc.vtalts = c.colPtrs.data();
    c.desc.vtnumops = static_cast<std::uint8_t>(std::min<std::size_t>(n, 255));
    c.desc.vtbylist = static_cast<std::uint8_t>(c.by.size());
    c.desc.vtbys = c.bys.empty() ? nullptr : c.bys.data();
    c.desc.altbindarray = nullptr;
    // The descriptors form a chain in statement order, ended by null. The link may point ahead to
    // a clause not filled in yet, because each clause is allocated separately and its address is
    // already final.
    c.desc.nextcompute = ci + 1 < clauses_.size() ? &clauses_[ci + 1]->desc : nullptr;
    c.row.computeid = static_cast<std::int16_t>(ci + 1);
    c.row.numaltcols = static_cast<std::int16_t>(n);
    c.row.altdata = c.cellPtrs.data();
    altPtrs_.push_back(&c.row);
    emitOrder_.push_back(ci);
  }
  // A longer by-list means a smaller group, which has to be reported first. By-lists of 0, 2 and 1
  // columns give the order 1, 2, 0, with the clause without a by-list last. The stable sort keeps
  // clauses with equally long lists in statement order.
  std::stable_sort(emitOrder_.begin(), emitOrder_.end(), [this](std::size_t a, std::size_t b) {
    return clauses_[a]->by.size() > clauses_[b]->by.size();
  });
}

bool ComputePlan::build(const std::vector<ComputeClause>& clauses,
                        const std::vector<ColumnDesc>& columns, Message& error) {
  clear();
  // Having no clauses is a success that leaves the plan empty.
  if (clauses.empty()) return true;
  std::size_t longest = 0;
  for (std::size_t ci = 0; ci < clauses.size(); ++ci) {
    auto clause = std::make_unique<Clause>();
    // Each clause is resolved completely before it joins the plan, and a failure empties the plan,
    // so a half-built one is never left behind.
    if (!resolveAggregates(clauses[ci], columns, *clause, error) ||
        !resolveBy(clauses[ci], columns, *clause, error)) {
      clear();
      return false;
    }
    // The first clause has nothing to be compared with, hence the test for an empty list. On equal
    // lengths the earlier clause stays the longest.
    if (clauses_.empty() || clause->by.size() > clauses_[longest]->by.size()) longest = ci;
    clauses_.push_back(std::move(clause));
  }
  // This has to wait until all clauses are resolved, since the longest by-list may belong to the
  // last one.
  if (!checkByPrefixes(clauses, longest, error)) {
    clear();
    return false;
  }
  longestBy_ = clauses_[longest]->by;
  // The names are copied so that finish() can name a column in its overflow message without being
  // given the column descriptions again.
  for (const ColumnDesc& col : columns) sourceNames_.push_back(col.name);
  linkRecords();
  return true;
}

void ComputePlan::add(const vtrowinfor* cells) {
  // Each row goes to every clause, since a row belongs to one group of each at the same time.
  // `cells` must have an entry for every column that build() resolved against.
  for (const std::unique_ptr<Clause>& c : clauses_) {
    for (std::size_t k = 0; k < c->accs.size(); ++k)
      c->accs[k].add(cells[static_cast<std::size_t>(c->sources[k])]);
  }
}

void ComputePlan::reset(std::size_t i) {
  // Only this clause starts a new group; the others keep accumulating. Its row record still shows
  // the finished values, which the accumulators store separately.
  for (Accumulator& acc : clauses_[i]->accs) acc.reset();
}

bool ComputePlan::finish(std::size_t i, Message& error) {
  Clause& c = *clauses_[i];
  for (std::size_t k = 0; k < c.accs.size(); ++k) {
    // The value goes into the cell the row record already points to, so the record needs no
    // relinking. The first overflow ends the loop, and the cells after it keep what they held
    // before.
    if (c.accs[k].finish(c.cells[k])) continue;
    const std::size_t src = static_cast<std::size_t>(c.sources[k]);
    // Money is tested first because its results are 8 bytes long too and would otherwise be called
    // an integer. A count too large for its type is reported as a 4-byte integer.
    const char* target = c.cols[k].altcoltype == VTMONEY ? "the money type"
                         : c.cols[k].altcollength == 8   ? "an 8-byte integer"
                                                         : "a 4-byte integer";
    error = computeMessage(kMsgComputeOverflow, std::string("Arithmetic overflow: the ") +
                                                    operatorWord(c.cols[k].altoptype) +
                                                    " over column '" + sourceNames_[src] +
                                                    "' in a compute clause does not fit in " +
                                                    target + ".");
    return false;
  }
  return true;
}

}  // namespace vtlib
