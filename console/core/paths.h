// Where the running program lives: the install folder holds the program,
// lib/ and assets/, wherever it was copied.
#pragma once

#include <string>

namespace quolt {

// Folder of the running executable (from /proc/self/exe).
std::string executableDir();
// Absolute path of an installed asset ("app_icon.png" → ".../assets/app_icon.png").
std::string assetPath(const std::string& name);

}  // namespace quolt
