// main.cpp: the quarn executable's entry point; everything else is in the session library.
#include "session.h"

int main(int argc, char** argv) { quarnMain(argc, argv); }
