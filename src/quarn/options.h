// options.h: the pure parts of the option scan, visible to its tests.
#pragma once

#include <cstdint>

// The leading integer of `text` as the standard conversion reads it, held to the 32-bit
// range.
std::int32_t leadingInt(const char* text);
// The text handed to library options 5 and 4 for a -x value: "65534" when its number
// is above that, else the value itself.
const char* sizeOptionText(const char* value);
