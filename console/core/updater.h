// The self-update's network and file work: the published manifest, and the
// Linux archive unpacked over the installation by a script that runs once
// this process has ended.
//
// Settings (read when an Updater is made, so no rebuild is needed):
//   QUOLT_UPDATE_HOST     the update host, "https://host[:port]" (a bare host
//                         means https); default: the build's QUOLT_UPDATE_HOST
//   QUOLT_UPDATE_CA_FILE  trust only the certificates of this PEM file (tests)
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/async.h"
#include "core/json_read.h"

namespace quolt {

// The manifest as the program reads it.
struct UpdateInfo {
  std::string version;
  long long build = 0;
  std::optional<std::string> notes;
  std::optional<std::string> linuxUrl;  // "linux": the archive's address
  std::optional<std::string> sha256;    // of the Linux archive, when published

  static UpdateInfo fromJson(const Json& j);
  bool isNewer() const;
};

// An update that cannot go on; the text is for the user.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdateSettings {
  std::string host;  // origin: scheme, host and port
  std::optional<std::string> caFile;

  static UpdateSettings fromEnvironment();
};

// A text as one shell word, whatever it holds.
std::string shellQuote(const std::string& s);

class Updater {
 public:
  static constexpr long long kBuild = 57;
  static constexpr const char* kVersion = "0.1.0";
  static constexpr const char* kManifestPath = "/apk/quolt_callcenter_update.json";
  static constexpr const char* kArchiveName = "QUOLT_CALLCENTER-Linux.tar.gz";
  static constexpr const char* kScriptName = "quolt_update_linux.sh";
  // Present in an installation made by the system's package manager.
  static constexpr const char* kPackagedMarker = ".installed-by-package";

  struct Options {
    UpdateSettings settings = UpdateSettings::fromEnvironment();
    std::string executable;                // empty: the running program
    std::function<void(int status)> exit;  // ends the process; none: std::exit
    std::chrono::milliseconds checkLimit{15000};
  };

  explicit Updater(Options options);

  // None when the manifest is not served (status other than 200). Throws on
  // a transport failure, a time-out or a manifest that is not a JSON object.
  Task<std::optional<UpdateInfo>> check();

  // Downloads the archive, checks it, starts the script and ends the process.
  // Throws UpdateError (or a transport error) with the installation untouched.
  Task<void> downloadAndInstallLinux(std::string url, std::function<void(double)> onProgress,
                                     std::optional<std::string> sha256 = std::nullopt);

  // The script that replaces the installation in `dir` from `archive` once
  // `exe` is released, then removes `privateDir` and starts the program.
  static std::string script(const std::string& exe, const std::string& dir, const std::string& archive,
                            const std::string& privateDir);

 private:
  Options o_;
};

}  // namespace quolt
