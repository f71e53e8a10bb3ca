#include "core/paths.h"

#include <glib.h>

namespace quolt {

std::string executableDir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return ".";
  gchar* dir = g_path_get_dirname(exe);
  std::string out(dir);
  g_free(dir);
  g_free(exe);
  return out;
}

}  // namespace quolt
