/*
 * Reads a key file of start-up defaults and, when the configuration holds no address, key or
 * colour, saves them through AppConfig. Control runs from the path lookup to a reader that checks
 * the open file and its folder before parsing a byte, then to a coroutine that reports problems
 * and writes. AppConfig::load must have finished first, since unloaded fields look like an empty
 * store and the presets would overwrite saved values.
 */
#include "core/admin_presets.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/app_config.h"
#include "core/theme.h"

namespace quolt {

namespace {

constexpr const char* kDefaultPath = "/etc/quolt-callcenter/defaults.conf";
// The limit is inclusive: 65536 bytes are accepted, 65537 refused.
constexpr std::size_t kMaxSize = 64 * 1024;

std::string octal(mode_t mode) {
  char buf[8];
  // The mask drops the file type bits, so 0100664 prints as 0664.
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Empty when `st` is trustworthy as the presets' file or folder.
std::string untrusted(const struct stat& st, const std::string& what) {
  if (st.st_uid != 0 && st.st_uid != getuid())
    return what + " belongs to uid " + std::to_string(st.st_uid) + ", not to root or this user";
  // A sticky folder (like /tmp) still lets others add files, not swap ours;
  // the file itself is checked apart.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
    return what + " can be written by others (mode " + octal(st.st_mode) + "; chmod go-w)";
  return {};
}

std::optional<std::string> value(GKeyFile* kf, const char* group, const char* key) {
  gchar* v = g_key_file_get_string(kf, group, key, nullptr);
  if (!v) return std::nullopt;
  // g_strstrip trims in place and returns the same pointer, so v is still the one to free after
  // the copy.
  std::string s = g_strstrip(v);
  g_free(v);
  // A blank entry such as "url=" counts as absent.
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::string adminPresetsPath() {
  const char* env = g_getenv("QUOLT_DEFAULTS_FILE");
  return env && *env ? std::string(env) : std::string(kDefaultPath);
}

AdminPresetsRead readAdminPresets(const std::string& path) {
  AdminPresetsRead r;
  auto refuse = [&](const std::string& why) {
    r.problem = path + " ignored: " + why;
    return r;
  };
  gchar* folder = g_path_get_dirname(path.c_str());
  struct stat dst {};
  bool folderOk = stat(folder, &dst) == 0;
  std::string folderName = folder;
  g_free(folder);

  // O_NONBLOCK keeps a FIFO at this path from blocking the start until a writer appears; the file
  // type check then refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return r;
    return refuse(std::strerror(errno));
  }
  struct stat st {};
  std::string text;
  std::string why;
  // fstat looks at the open descriptor, so the checks apply to the very file that is read, even if
  // the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_size > static_cast<off_t>(kMaxSize)) {
    why = "larger than 64 KiB";
  } else if (!(why = untrusted(st, "the file")).empty()) {
  } else if (!folderOk || !(why = untrusted(dst, "its folder " + folderName)).empty()) {
    // Still empty only when stat on the folder failed, because the || then skips the call that
    // fills it.
    if (why.empty()) why = "its folder cannot be read";
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    ssize_t n = read(fd, text.data(), text.size());
    if (n < 0)
      why = std::strerror(errno);
    else
      text.resize(static_cast<std::size_t>(n));
  }
  close(fd);
  if (!why.empty()) return refuse(why);

  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
    std::string message = error->message;
    g_error_free(error);
    g_key_file_free(kf);
    return refuse(message);
  }
  AdminPresets p;
  p.baseUrl = value(kf, "server", "url");
  p.apiKey = value(kf, "server", "api-key");
  p.eccpAccount = value(kf, "eccp", "account");
  p.eccpPassword = value(kf, "eccp", "password");
  if (auto colour = value(kf, "appearance", "theme-color")) {
    bool known = false;
    for (const auto& entry : themeColors()) known = known || entry.first == *colour;
    // An unknown colour sets problem yet keeps the other presets, so a result can carry both.
    if (known)
      p.themeColorName = colour;
    else
      r.problem = path + ": theme-color \"" + *colour + "\" is not one of the console's colours; ignored";
  }
  g_key_file_free(kf);
  r.presets = std::move(p);
  return r;
}

Task<bool> applyAdminPresets(AppConfig& config) {
  // Once the user has saved anything, the presets are history.
  if (config.baseUrl || config.apiKey || config.themeColorName) co_return false;
  AdminPresetsRead read = readAdminPresets(adminPresetsPath());
  // Printed before the presets are tested, so partly ignored files are reported too.
  if (!read.problem.empty()) std::fprintf(stderr, "quolt-callcenter: %s\n", read.problem.c_str());
  if (!read.presets) co_return false;
  // Refers into read, which lives in the coroutine frame across the awaits below.
  const AdminPresets& p = *read.presets;
  bool wrote = false;
  if (p.baseUrl || p.apiKey) {
    // What "Validar e continuar" stores first; an absent half is stored
    // empty, so the configuration screen asks for it.
    co_await config.save(p.baseUrl.value_or(""), p.apiKey.value_or(""));
    wrote = true;
  }
  if (p.themeColorName) {
    co_await config.saveThemeColor(*p.themeColorName);
    wrote = true;
  }
  co_return wrote;
}

}  // namespace quolt
