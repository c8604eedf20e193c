// usage.h: test support: the usage text quarn prints after an unknown option, as the
// option tests (through scanOptions) and the start-up tests (through the binary) expect it.
#pragma once

#include <string>

namespace qtest {

inline const std::string kUsage =
    "usage: quarn [-/e] [-/p] [-/n]\n"
    "\t[-/c cmdend] [-/h headers] [-/w columnwidth] [-/s colseparator]\n"
    "\t[-/m errorlevel] [-/t timeout]\n"
    "\t[-/H hostname] [-/U username] [-/P password]\n"
    "\t[-/S server]\n"
    "\t[-/i inputfile] [-/o outputfile]\n";

}  // namespace qtest
