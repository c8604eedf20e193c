// compute_agg.h: the values of the compute layer: how cells of each data type are read and
// compared, what type an aggregate's value has, and the running state of one aggregate
// over one group. Part of the client library's compute layer (compute.h); cells are in the
// binary forms of vt.h.
#pragma once

#include <cstdint>
#include <vector>

#include "vt.h"

namespace vtlib {

// How the compute layer treats the values of a data type.
enum class ValueKind {
  kInteger,   // tinyint, bit, smallint, int, intn: signed integers of 1-8 bytes
  kFloat,     // real, float, floatn
  kMoney,     // money, smallmoney, moneyn: ten-thousandths of the unit
  kDatetime,  // datetime, smalldatetime, datetimen: compared as points in time
  kNumeric,   // decimal text
  kBytes,     // character and binary: compared byte by byte
  kLong,      // text and image: counted only
};

ValueKind valueKind(std::uint8_t type);

// Compare two non-NULL values of column type `type` (<0, 0, >0). Integers, money and
// datetimes by value whatever their byte length, floats and decimals numerically,
// everything else by bytes (a shorter value that is a prefix of a longer one first).
int compareValues(std::uint8_t type, const unsigned char* a, std::int32_t alen,
                  const unsigned char* b, std::int32_t blen);

// The type and length of aggregate `op` over a column of `srcType` / `srcLength`: count
// 56/4; sum and avg of integers 56/4 (38/8 for an 8-byte source), of floats and decimals
// 62/8, of money 60/8; min and max the source's own. False when `op` is not defined for
// the type (sum or avg of character, binary, datetime, text or image values, min or max
// of text or image).
bool aggregateType(std::uint8_t op, std::uint8_t srcType, std::int32_t srcLength,
                   std::uint8_t& type, std::int32_t& length);

// One aggregate over the current group. add() takes the group's cells one by one (NULLs,
// the cells without data, are skipped; empty values count); finish() writes the group's
// value into storage of its own, which stays unchanged until the next finish(), so
// reset() and add() may go on meanwhile.
class Accumulator {
 public:
  // Requires: aggregateType(op, srcType, srcLength, type, length) returned true.
  Accumulator(std::uint8_t op, std::uint8_t srcType, std::uint8_t type, std::int32_t length);

  void reset();
  void add(const vtrowinfor& cell);
  // Write the group's value into `out` (vtadatalen 0 and no data for NULL). False, with
  // `out` NULL, when an integer or money sum does not fit the value's type.
  bool finish(vtarowinfor& out);

 private:
  std::uint8_t op_;
  std::uint8_t srcType_;
  std::uint8_t type_;    // result type
  std::int32_t length_;  // result length
  ValueKind srcKind_;
  std::int64_t count_ = 0;           // non-NULL values seen
  __extension__ __int128 wide_ = 0;  // integer and money sums: exact for any row count
  double real_ = 0;                  // float and decimal sums
  std::vector<unsigned char> best_;  // min / max so far
  std::int32_t bestLen_ = 0;
  std::vector<unsigned char> out_;  // the finished value that `out` points to
};

}  // namespace vtlib
