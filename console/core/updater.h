// The self-update's network and file work: the published manifest, and the
// Linux archive laid out beside the installation and swapped in whole, then a
// script that restarts the program once this process has ended.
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

#include <gio/gio.h>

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

// The user stopped the download; nothing was changed.
class UpdateCancelled : public UpdateError {
 public:
  UpdateCancelled() : UpdateError("atualizacao cancelada") {}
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
    // A download that receives nothing for this long fails.
    std::chrono::milliseconds idleLimit{30000};
    // The process the installer waits for (0: this one), and how long before
    // it ends one that does not exit.
    int oldProcess = 0;
    std::chrono::milliseconds exitWait{10000};
  };

  explicit Updater(Options options);

  // None when the manifest is not served (status other than 200). Throws on
  // a transport failure, a time-out, a redirect off https or a manifest that
  // is not a JSON object.
  Task<std::optional<UpdateInfo>> check();

  // Why this installation cannot be replaced by the program itself (the
  // package manager owns it, or this user cannot write it); none when it can.
  std::optional<std::string> installBlocker() const;

  // Downloads the archive, checks it, lays the new installation out beside
  // the current one and swaps the two at once, starts the script that
  // restarts the program, and ends the process. Throws UpdateError (or a
  // transport error) with the installation untouched; UpdateCancelled when
  // `cancel` is cancelled.
  Task<void> downloadAndInstallLinux(std::string url, std::function<void(double)> onProgress,
                                     std::optional<std::string> sha256 = std::nullopt,
                                     GCancellable* cancel = nullptr);

  // How the script starts the program: through "run-cpu.sh" when the
  // installation has one, else the executable itself.
  static std::string restartCommand(const std::string& exe);

  // The script that waits for the old process `pid` (started at `startTime`,
  // in clock ticks since boot) for `exitWait`, ends it if it is still there,
  // removes the replaced installation `oldTree` and `privateDir`, and runs
  // `start` (a shell command) detached.
  static std::string script(const std::string& exe, const std::string& start, int pid,
                            const std::string& startTime, std::chrono::milliseconds exitWait,
                            const std::string& oldTree, const std::string& privateDir);

 private:
  Options o_;
};

}  // namespace quolt
