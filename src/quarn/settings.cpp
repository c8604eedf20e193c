// settings.cpp: the definitions of the session's process-wide state declared in
// settings.h, each with its default. The interrupt flags are defined with their protocol
// (interrupt.cpp); the formatting's settings and signalFlag by the formatting (prrow).
#include "settings.h"

char userName[kUserNameSize] = "";
char netName[kUserNameSize] = "";
char server[kServerSize] = "";
std::string serverTarget;
char* pserver = server;
char cmdTerm[kTermSize] = "";
std::uint16_t cmdTermLen = 0;
std::int16_t minErrLevel = 0;
std::int32_t mOptionSet = 0;
std::uint8_t prompt = 1;
std::uint16_t promptNo = 1;
const char* editorName = nullptr;
char inputFileName[kFileNameSize] = "";
char outputFileName[kFileNameSize] = "";
vtprocess* vtproc = nullptr;

int echo = 0;
int perfStats = 0;
std::uint16_t timeout = 0;
int psswd = 0;
int stopOnFailure = 0;

std::string cmdbuf;
int afterExec = 0;
char readFile[kFileNameSize] = "";
