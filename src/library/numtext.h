// numtext.h: the decimal text of integers and the fixed-point text of floats, exactly
// as the C library's "%lld" and "%.6f" write them but without a format to parse. Shared
// by the library's conversions (convert.cpp) and the result formatting. Pure: no state,
// no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace numtext {

constexpr std::size_t kIntegerTextSize = 21;  // "-9223372036854775808" and NUL
constexpr std::size_t kFloatTextSize = 330;   // "%.6f" of the largest double is 317

// The decimal digits of v at dest, terminated; returns their number (at most 20).
std::size_t unsignedText(std::uint64_t v, char* dest);

// The decimal text of v at dest ("-" before a negative value), terminated; returns its
// length. dest holds kIntegerTextSize bytes.
std::size_t integerText(std::int64_t v, char* dest);

// The bytes "%.6f" writes for a finite d at dest, terminated; returns their number. A NaN
// of either sign is written "NaN", the infinities "Infinity" and "-Infinity" (as the
// PostgreSQL server writes them). dest holds kFloatTextSize bytes.
std::size_t fixed6Text(double d, char* dest);

}  // namespace numtext
