// Where the running program lives: the install folder holds the program,
// lib/ and assets/, wherever it was copied.
#pragma once

#include <string>

namespace quolt {

// Folder of the running executable (from /proc/self/exe).
std::string executableDir();

// A symbol of one of the program's modules (lib/<file>), opened once and kept
// for the life of the process. Looked for beside the library this code is
// part of (lib/ in an install and in the build tree), else in lib/ beside the
// program. Null with `why` set when it cannot be loaded.
void* moduleSymbol(const std::string& file, const char* symbol, std::string& why);

}  // namespace quolt
