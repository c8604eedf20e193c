// prhooks.cpp: default targets of the formatting's replaceable entry points (prhooks.h).
#include "prhooks.h"

#include <cstdlib>

int (*quarnPrNextRow)(vtprocess* vtproc) = vtnextrow;
int (*quarnPrCancel)(vtprocess* vtproc) = vtcancel;
void* (*quarnPrAlloc)(std::size_t size) = std::malloc;
