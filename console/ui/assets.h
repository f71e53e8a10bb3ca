// The application's installed assets: the folder "assets" beside the running
// executable (the launcher in an install, the program in the build tree).
#pragma once

#include <string>

namespace quolt {

// Full path of the asset `name` (e.g. "quolt_logo.png"); the file may not exist.
std::string assetPath(const std::string& name);

}  // namespace quolt
