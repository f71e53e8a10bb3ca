/*
 * Builds asset paths from the folder of the running executable, which is looked up once and kept
 * for later calls.
 */
#include "ui/assets.h"

#include <glib.h>

namespace quolt {

namespace {

std::string executableDir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  // An unreadable link makes asset paths relative to the working directory.
  if (!exe) return ".";
  gchar* dir = g_path_get_dirname(exe);
  std::string result = dir;
  g_free(dir);
  g_free(exe);
  return result;
}

}  // namespace

std::string assetPath(const std::string& name) {
  static const std::string dir = executableDir() + "/assets";
  // "assets/x.png" and "x.png" name the same file.
  const std::string prefix = "assets/";
  return dir + "/" + (name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name);
}

}  // namespace quolt
