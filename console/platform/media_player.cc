// The media service: the libmpv-backed player lives in its own module, loaded
// on the first playback so that start-up never pays for libmpv.
#include <gmodule.h>

#include "core/paths.h"
#include "platform/gtk_services.h"

namespace quolt {

namespace {

using PlayerFactory = MediaPlayer* (*)(const char* audioOutput);

class ModuleMediaService : public MediaService {
 public:
  explicit ModuleMediaService(MediaOptions options) : options_(std::move(options)) {}

  std::unique_ptr<MediaPlayer> createPlayer() override {
    if (!factory_) load();
    return std::unique_ptr<MediaPlayer>(factory_(options_.audioOutput.c_str()));
  }

 private:
  void load() {
    std::string path =
        options_.modulePath.empty() ? executableDir() + "/lib/libquolt_media_mpv.so" : options_.modulePath;
    // Kept for the life of the process: players' code lives in it.
    GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
    if (!module) throw std::runtime_error(std::string("player indisponivel: ") + g_module_error());
    gpointer sym = nullptr;
    if (!g_module_symbol(module, "quolt_mpv_player_new", &sym) || !sym) {
      g_module_close(module);
      throw std::runtime_error("player indisponivel: modulo incompleto");
    }
    factory_ = reinterpret_cast<PlayerFactory>(sym);
  }
  MediaOptions options_;
  PlayerFactory factory_ = nullptr;
};

}  // namespace

std::shared_ptr<MediaService> makeMediaService(MediaOptions options) {
  return std::make_shared<ModuleMediaService>(std::move(options));
}

}  // namespace quolt
