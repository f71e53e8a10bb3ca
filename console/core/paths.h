// Where the running program lives: the install folder holds the program,
// lib/ and assets/, wherever it was copied.
#pragma once

#include <string>

namespace quolt {

// Folder of the running executable (from /proc/self/exe).
std::string executableDir();

}  // namespace quolt
