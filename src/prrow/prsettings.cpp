// prsettings.cpp: the settings the result formatting reads, with their defaults. The
// options fill them at start-up; nothing in the formatting changes them.
#include "prrow.h"

std::int32_t vtColWidth = 80;  // line width
char vtSeparator[2] = " ";     // column separator, one character or empty
std::int32_t rowGroupNum = 0;  // regular rows per heading group; 0: no repetition
