// The media service: the libmpv-backed player lives in its own module, loaded
// the first time it is wanted so that start-up never pays for libmpv. The
// load (the module and libmpv's hundreds of libraries) runs on a worker
// thread: the main loop never waits for it.
#include <gio/gio.h>
#include <gmodule.h>

#include "core/async.h"
#include "core/paths.h"
#include "platform/gtk_services.h"

namespace quolt {

namespace {

using PlayerFactory = MediaPlayer* (*)(const char* audioOutput);

// What loading the module gave: its factory, else why not.
struct Loaded {
  PlayerFactory factory = nullptr;
  std::string why;
};

// Runs on the worker thread.
Loaded openModule(const std::string& path) {
  // Kept for the life of the process: players' code lives in it.
  GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
  if (!module) return {nullptr, std::string("player indisponivel: ") + g_module_error()};
  gpointer sym = nullptr;
  if (!g_module_symbol(module, "quolt_mpv_player_new", &sym) || !sym) {
    g_module_close(module);
    return {nullptr, "player indisponivel: modulo incompleto"};
  }
  return {reinterpret_cast<PlayerFactory>(sym), {}};
}

// The module as the main loop sees it. Shared with a load in flight, which
// may end after the service has gone.
class ModuleLoader {
 public:
  using Done = std::function<void(std::optional<std::string> failure)>;

  explicit ModuleLoader(std::string path) : path_(std::move(path)) {}

  PlayerFactory factory() const { return factory_; }

  // Starts the load on a worker thread unless it is loaded or loading. A
  // failed load is tried again by the next one.
  static void start(const std::shared_ptr<ModuleLoader>& self) {
    if (self->factory_ || self->loading_) return;
    self->loading_ = true;
    GTask* task = g_task_new(nullptr, nullptr, &ModuleLoader::finished, new std::shared_ptr<ModuleLoader>(self));
    g_task_set_task_data(task, new std::string(self->path_), [](gpointer p) { delete static_cast<std::string*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer path, GCancellable*) {
      g_task_return_pointer(t, new Loaded(openModule(*static_cast<std::string*>(path))),
                            [](gpointer p) { delete static_cast<Loaded*>(p); });
    });
    g_object_unref(task);
  }

  // `done` runs on the main loop once the module is there (at once when it
  // is) or has failed to load; starts the load when none runs.
  static void whenLoaded(const std::shared_ptr<ModuleLoader>& self, Done done) {
    if (self->factory_) return done(std::nullopt);
    self->waiters_.push_back(std::move(done));
    start(self);
  }

 private:
  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<ModuleLoader>> keep(static_cast<std::shared_ptr<ModuleLoader>*>(data));
    ModuleLoader& self = **keep;
    std::unique_ptr<Loaded> loaded(static_cast<Loaded*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    self.loading_ = false;
    self.factory_ = loaded->factory;
    std::optional<std::string> failure;
    if (!self.factory_) failure = loaded->why;
    for (Done& done : std::exchange(self.waiters_, {})) done(failure);
  }

  const std::string path_;
  PlayerFactory factory_ = nullptr;
  bool loading_ = false;
  std::vector<Done> waiters_;
};

// A player asked for while the module is still loading: it opens the media
// once the module is there and passes the real player's events on. Until
// then the sheet shows that it is opening.
class PendingPlayer : public MediaPlayer {
 public:
  PendingPlayer(std::shared_ptr<ModuleLoader> loader, std::string audioOutput)
      : loader_(std::move(loader)), audioOutput_(std::move(audioOutput)) {}

  void open(const std::string& url, std::function<void(std::optional<std::string> failure)> done) override {
    ModuleLoader::whenLoaded(loader_, [this, alive = life_.guard(), url, done](std::optional<std::string> failure) {
      if (!alive) return;  // closed before the module was there
      if (failure) return done(failure);
      try {
        real_.reset(loader_->factory()(audioOutput_.c_str()));
      } catch (const std::exception& e) {
        return done(std::string(e.what()));
      }
      real_->position.listen([this](long long ms) { position.emit(ms); });
      real_->duration.listen([this](long long ms) { duration.emit(ms); });
      real_->playing.listen([this](bool on) { playing.emit(on); });
      real_->error.listen([this](const std::string& text) { error.emit(text); });
      real_->open(url, done);
    });
  }
  void playOrPause() override {
    if (real_) real_->playOrPause();
  }
  void seek(long long ms) override {
    if (real_) real_->seek(ms);
  }

 private:
  std::shared_ptr<ModuleLoader> loader_;
  const std::string audioOutput_;
  std::unique_ptr<MediaPlayer> real_;
  Lifetime life_;  // ends first: a load that finishes later finds nobody
};

class ModuleMediaService : public MediaService {
 public:
  explicit ModuleMediaService(MediaOptions options)
      : options_(std::move(options)),
        loader_(std::make_shared<ModuleLoader>(options_.modulePath.empty()
                                                   ? executableDir() + "/lib/libquolt_media_mpv.so"
                                                   : options_.modulePath)) {}

  void warmUp() override { ModuleLoader::start(loader_); }

  std::unique_ptr<MediaPlayer> createPlayer() override {
    if (PlayerFactory factory = loader_->factory())
      return std::unique_ptr<MediaPlayer>(factory(options_.audioOutput.c_str()));
    return std::make_unique<PendingPlayer>(loader_, options_.audioOutput);
  }

 private:
  MediaOptions options_;
  std::shared_ptr<ModuleLoader> loader_;
};

}  // namespace

std::shared_ptr<MediaService> makeMediaService(MediaOptions options) {
  return std::make_shared<ModuleMediaService>(std::move(options));
}

}  // namespace quolt
