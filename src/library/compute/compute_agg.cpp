// compute_agg.cpp: reading, comparing and aggregating cell values for the compute layer
// (see compute_agg.h). Integer and money sums are kept exactly in 128 bits and checked
// against the result type when a group ends, so an overflow is reported, never wrapped.
#include "compute/compute_agg.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "backend.h"

namespace vtlib {
namespace {

// A signed integer cell by its data length (1 byte is unsigned, as tinyint and bit are).
std::int64_t readSigned(const unsigned char* p, std::int32_t len) {
  // The length alone picks the form: a single byte 0xFF reads as 255, while two bytes 0xFFFF read
  // as -1. The copies through memcpy let a cell start at an address of any alignment. An empty
  // value, or a length not listed here, reads as 0.
  switch (len) {
    case 1:
      return p[0];
    case 2: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case 4: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case 8: {
      std::int64_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    default:
      return 0;
  }
}

double readReal(const unsigned char* p, std::int32_t len) {
  // The length tells real from float, so one reader serves floatn columns too. An empty value
  // falls through to 0.
  if (len == 4) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  if (len == 8) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return 0;
}

// Seconds since 1970 of a datetime cell: 4-byte forms count minutes; a cell longer than
// 8 bytes begins with the whole seconds of the value whose stored text follows (vt.h).
std::int64_t readSeconds(std::uint8_t type, const unsigned char* p, std::int32_t len) {
  if (len > 8) return readSigned(p, 8);
  const std::int64_t v = readSigned(p, len);
  return type == VTSMALLDATETIME || len == 4 ? v * 60 : v;
}

// The value of decimal text; false when it is not a number.
bool readDecimal(const unsigned char* p, std::int32_t len, double& value) {
  const char* first = reinterpret_cast<const char*>(p);
  const char* last = first + len;
  while (first < last && *first == ' ') ++first;
  while (last > first && last[-1] == ' ') --last;
  // std::from_chars takes neither leading blanks nor a plus sign, so both are skipped by hand
  // before it is called.
  if (first < last && *first == '+') ++first;
  auto result = std::from_chars(first, last, value);
  // The number must reach the end of the trimmed text: " +12.50 " gives 12.5, but "12x" stops
  // early and is refused. Text with nothing left after trimming is refused as well.
  return result.ec == std::errc() && result.ptr == last;
}

int compareBytes(const unsigned char* a, std::int32_t alen, const unsigned char* b,
                 std::int32_t blen) {
  const std::int32_t common = alen < blen ? alen : blen;  // 0 for an empty value, whose
                                                          // stored copy may have no bytes
  const int c = common > 0 ? std::memcmp(a, b, static_cast<std::size_t>(common)) : 0;
  // std::memcmp compares bytes as unsigned, so 0x80 sorts after 0x7F. Length matters only when the
  // common part is equal.
  if (c != 0) return c;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

template <typename T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Two datetime cells in time order. A cell with stored text lies between its whole
// seconds and the next second, so it comes after a cell of those whole seconds; two such
// cells of the same whole seconds are ordered by their texts, equal only when those are.
int compareDatetimes(std::uint8_t type, const unsigned char* a, std::int32_t alen,
                     const unsigned char* b, std::int32_t blen) {
  const int bySeconds = threeWay(readSeconds(type, a, alen), readSeconds(type, b, blen));
  if (bySeconds != 0) return bySeconds;
  if (alen <= 8 || blen <= 8) return threeWay(alen > 8, blen > 8);
  return compareBytes(a + 8, alen - 8, b + 8, blen - 8);
}

// Resizing may move the buffer, so a pointer into `out` has to be taken after this call, as
// finish() does.
void writeValue(std::vector<unsigned char>& out, const void* value, std::size_t size) {
  out.resize(size);
  std::memcpy(out.data(), value, size);
}

}  // namespace

ValueKind valueKind(std::uint8_t type) {
  switch (type) {
    case VTTINYINT:
    case VTBIT:
    case VTSMALLINT:
    case VTINT:
    case VTINTN:
      return ValueKind::kInteger;
    case VTREAL:
    case VTFLOAT:
    case VTFLOATN:
      return ValueKind::kFloat;
    case VTMONEY:
    case VTSMALLMONEY:
    case VTMONEYN:
      return ValueKind::kMoney;
    case VTDATETIME:
    case VTSMALLDATETIME:
    case VTDATETIMEN:
      return ValueKind::kDatetime;
    case VTNUMERIC:
      return ValueKind::kNumeric;
    case VTTEXT:
    case VTIMAGE:
      return ValueKind::kLong;
    default:
      return ValueKind::kBytes;
  }
}

int compareValues(std::uint8_t type, const unsigned char* a, std::int32_t alen,
                  const unsigned char* b, std::int32_t blen) {
  switch (valueKind(type)) {
    case ValueKind::kInteger:
    case ValueKind::kMoney:
      return threeWay(readSigned(a, alen), readSigned(b, blen));
    case ValueKind::kDatetime:
      return compareDatetimes(type, a, alen, b, blen);
    case ValueKind::kFloat:
      return threeWay(readReal(a, alen), readReal(b, blen));
    case ValueKind::kNumeric: {
      double x = 0;
      double y = 0;
      if (readDecimal(a, alen, x) && readDecimal(b, blen, y)) return threeWay(x, y);
      return compareBytes(a, alen, b, blen);
    }
    case ValueKind::kBytes:
    case ValueKind::kLong:
      return compareBytes(a, alen, b, blen);
  }
  return 0;
}

bool aggregateType(std::uint8_t op, std::uint8_t srcType, std::int32_t srcLength,
                   std::uint8_t& type, std::int32_t& length) {
  const ValueKind kind = valueKind(srcType);
  // The outputs are written only on the paths that return true; a refused combination leaves
  // `type` and `length` as the caller had them.
  switch (op) {
    case VTAOPCNT:
      type = VTINT;
      length = 4;
      return true;
    case VTAOPSUM:
    case VTAOPAVG:
      if (kind == ValueKind::kInteger) {
        // A source shorter than 8 bytes keeps a 4-byte result. Two int values of 2000000000
        // therefore add up exactly in the accumulator, but finish() then reports that 4000000000
        // does not fit.
        type = srcLength >= 8 ? VTINTN : VTINT;
        length = srcLength >= 8 ? 8 : 4;
      } else if (kind == ValueKind::kFloat || kind == ValueKind::kNumeric) {
        type = VTFLOAT;
        length = 8;
      } else if (kind == ValueKind::kMoney) {
        type = VTMONEY;
        length = 8;
      } else {
        return false;
      }
      return true;
    case VTAOPMIN:
    case VTAOPMAX:
      if (kind == ValueKind::kLong) return false;
      type = srcType;
      length = srcLength;
      return true;
    default:
      return false;
  }
}

Accumulator::Accumulator(std::uint8_t op, std::uint8_t srcType, std::uint8_t type,
                         std::int32_t length)
    : op_(op), srcType_(srcType), type_(type), length_(length), srcKind_(valueKind(srcType)) {}

void Accumulator::reset() {
  // Zeroing count_ is what forgets the old minimum or maximum, because the next value then counts
  // as the first. out_ is left alone, since a record may still point to the last finished value.
  count_ = 0;
  wide_ = 0;
  real_ = 0;
  bestLen_ = 0;
}

void Accumulator::add(const vtrowinfor& cell) {
  if (cell.vtdataptr == nullptr || cell.vtdatalen < 0) return;  // NULL; empty values count
  const unsigned char* p = cell.vtdataptr;
  const std::int32_t len = cell.vtdatalen;
  // Counting comes before the switch: min and max recognize their first value by a count of 1, and
  // avg divides by this count.
  ++count_;
  switch (op_) {
    case VTAOPSUM:
    case VTAOPAVG:
      if (srcKind_ == ValueKind::kInteger || srcKind_ == ValueKind::kMoney) {
        wide_ += readSigned(p, len);
      } else if (srcKind_ == ValueKind::kFloat) {
        real_ += readReal(p, len);
      } else {
        double v = 0;
        if (readDecimal(p, len, v)) real_ += v;
      }
      return;
    case VTAOPMIN:
    case VTAOPMAX: {
      const bool first = count_ == 1;
      if (!first) {
        const int c = compareValues(srcType_, p, len, best_.data(), bestLen_);
        // A tie keeps the value already held, so of two equal values with different bytes the
        // earlier one is returned.
        if (op_ == VTAOPMIN ? c >= 0 : c <= 0) return;
      }
      // The bytes are copied, so the best value does not depend on the row's memory once the next
      // row is read.
      best_.assign(p, p + len);
      bestLen_ = len;
      return;
    }
    default:  // count
      return;
  }
}

bool Accumulator::finish(vtarowinfor& out) {
  // The result starts as NULL, which is what the early returns below leave in place, both for a
  // group without values and for an overflow.
  out.vtadatalen = 0;
  out.vtadataptr = nullptr;
  // Count is handled before the test for an empty group, so a group holding only NULLs counts 0
  // where the other aggregates give NULL.
  if (op_ == VTAOPCNT) {
    if (count_ > std::numeric_limits<std::int32_t>::max()) return false;
    const auto v = static_cast<std::int32_t>(count_);
    writeValue(out_, &v, sizeof v);
  } else if (count_ == 0) {
    return true;  // no non-NULL value: NULL
  } else if (op_ == VTAOPMIN || op_ == VTAOPMAX) {
    out_.assign(best_.begin(), best_.begin() + bestLen_);
  } else if (type_ == VTFLOAT) {
    // The division cannot meet a zero count, because that case has already returned NULL.
    const double v = op_ == VTAOPAVG ? real_ / static_cast<double>(count_) : real_;
    writeValue(out_, &v, sizeof v);
  } else {
    // Integer or money; the quotient of avg truncates toward zero.
    __extension__ __int128 v = op_ == VTAOPAVG ? wide_ / count_ : wide_;
    // The range check applies to the final value: avg over two int values of 2000000000 fits in 4
    // bytes although their sum does not. An avg of -7 over 2 values gives -3.
    if (length_ == 4) {
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max())
        return false;
      const auto narrow = static_cast<std::int32_t>(v);
      writeValue(out_, &narrow, sizeof narrow);
    } else {
      if (v < std::numeric_limits<std::int64_t>::min() ||
          v > std::numeric_limits<std::int64_t>::max())
        return false;
      const auto narrow = static_cast<std::int64_t>(v);
      writeValue(out_, &narrow, sizeof narrow);
    }
  }
  out.vtadatalen = static_cast<std::int32_t>(out_.size());
  // An empty value and a NULL both have length 0, so the pointer alone tells them apart and must
  // not be null here.
  out.vtadataptr = out_.empty() ? emptyValueData() : out_.data();  // an empty min or max
  return true;
}

}  // namespace vtlib
