/*
 * Finds the folder of the running program and loads symbols from its modules. moduleSymbol lists
 * the candidate paths in order, and the first file that exists decides the outcome, good or bad.
 */
#include "core/paths.h"

#include <dlfcn.h>
#include <glib.h>
#include <gmodule.h>

#include <vector>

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

void* moduleSymbol(const std::string& file, const char* symbol, std::string& why) {
  std::vector<std::string> paths;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&moduleSymbol), &info) && info.dli_fname) {
    gchar* dir = g_path_get_dirname(info.dli_fname);
    paths.push_back(std::string(dir) + "/" + file);
    g_free(dir);
  }
  paths.push_back(executableDir() + "/lib/" + file);
  for (const auto& path : paths) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) continue;
    GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
    // A file that exists but does not load ends the search; the next path is not tried.
    if (!module) {
      why = g_module_error();
      return nullptr;
    }
    gpointer sym = nullptr;
    if (!g_module_symbol(module, symbol, &sym) || !sym) {
      why = path + " incompleto";
      g_module_close(module);
      return nullptr;
    }
    // The module handle is not handed out, so the module must stay mapped for `sym` to remain
    // valid.
    g_module_make_resident(module);
    return sym;
  }
  why = file + " nao encontrado";
  return nullptr;
}

}  // namespace quolt
