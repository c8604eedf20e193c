// compute_plan.h: the compute clauses of one result set resolved against its columns: the
// compute descriptors and compute row records the formatting reads (vt.h), one accumulator
// per aggregate, and the grouping order. Part of the client library's compute layer
// (compute.h); owns every record it hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backend.h"
#include "compute/compute_agg.h"
#include "compute/compute_scan.h"
#include "vt.h"

namespace vtlib {

class ComputePlan {
 public:
  // Resolve `clauses` against `columns` (names and aliases ignoring case, quoted names
  // exactly, or position numbers) and build the records. On failure returns false, leaves
  // the plan empty and fills `error` with a level-16 message saying what is wrong.
  bool build(const std::vector<ComputeClause>& clauses, const std::vector<ColumnDesc>& columns,
             Message& error);
  void clear();

  std::size_t clauseCount() const { return clauses_.size(); }
  // Length of clause i's by-list (0 for none).
  std::size_t byLength(std::size_t i) const { return clauses_[i]->by.size(); }
  // Column indices of the longest by-list; every clause's by-list is a prefix of it.
  const std::vector<int>& longestBy() const { return longestBy_; }
  // Clause indices innermost first: longest by-list first, equal lengths as written.
  const std::vector<std::size_t>& emitOrder() const { return emitOrder_; }

  // Add a regular row's cells (columns().size() of them) to every clause's group.
  void add(const vtrowinfor* cells);
  // Start a new group for clause i.
  void reset(std::size_t i);
  // Write clause i's compute row record from its group. False on an overflow, with
  // `error` filled.
  bool finish(std::size_t i, Message& error);

  // The records published in vtprocess::vtcomputes and vtprocess::vtaltdata; valid until
  // the next build() or clear().
  vtacomputes* computes() { return clauses_.empty() ? nullptr : &clauses_[0]->desc; }
  vtaltdata** altData() { return altPtrs_.empty() ? nullptr : altPtrs_.data(); }

 private:
  struct Clause {
    std::vector<int> by;       // column indices
    std::vector<int> sources;  // column index of each aggregate
    std::vector<vtaltcolinfor> cols;
    std::vector<vtaltcolinfor*> colPtrs;
    std::vector<unsigned char> bys;  // select-list numbers of the by-columns
    vtacomputes desc{};
    std::vector<Accumulator> accs;
    std::vector<vtarowinfor> cells;
    std::vector<vtarowinfor*> cellPtrs;
    vtaltdata row{};
  };

  // The steps of build(); each fails with `error` filled and leaves clearing to build().
  static bool resolveAggregates(const ComputeClause& in, const std::vector<ColumnDesc>& columns,
                                Clause& clause, Message& error);
  static bool resolveBy(const ComputeClause& in, const std::vector<ColumnDesc>& columns,
                        Clause& clause, Message& error);
  bool checkByPrefixes(const std::vector<ComputeClause>& clauses, std::size_t longest,
                       Message& error) const;
  void linkRecords();

  std::vector<std::unique_ptr<Clause>> clauses_;
  std::vector<vtaltdata*> altPtrs_;
  std::vector<int> longestBy_;
  std::vector<std::size_t> emitOrder_;
  std::vector<std::string> sourceNames_;  // column names, for overflow messages
};

}  // namespace vtlib
