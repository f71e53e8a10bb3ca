// Audio-only player over libmpv. Built as its own module (see media_player.cc).
#include <glib.h>
#include <gmodule.h>
#include <locale.h>
#include <mpv/client.h>

#include <stdexcept>

#include "platform/services.h"

namespace quolt {
namespace {

class MpvPlayer : public MediaPlayer {
 public:
  MpvPlayer() {
    // mpv refuses to start under a locale whose decimal point is not ".".
    setlocale(LC_NUMERIC, "C");
    mpv_ = mpv_create();
    if (!mpv_) throw std::runtime_error("nao foi possivel criar o player");
    for (auto [k, v] : {std::pair{"vo", "null"}, {"vid", "no"}, {"video", "no"}, {"load-scripts", "no"},
                        {"osc", "no"}, {"ytdl", "no"}, {"terminal", "no"}, {"input-default-bindings", "no"},
                        {"config", "no"}, {"idle", "yes"}, {"pause", "yes"}, {"keep-open", "yes"},
                        // mpv does not verify certificates unless told to.
                        {"tls-verify", "yes"}, {"tls-ca-file", "/etc/ssl/certs/ca-certificates.crt"}})
      mpv_set_option_string(mpv_, k, v);
    if (mpv_initialize(mpv_) < 0) {
      mpv_terminate_destroy(mpv_);
      throw std::runtime_error("nao foi possivel iniciar o player");
    }
    mpv_observe_property(mpv_, 1, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, 2, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, 3, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, 4, "eof-reached", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(mpv_, &MpvPlayer::wakeup, this);
  }

  ~MpvPlayer() override {
    // Order matters: no more wakeups, no queued drain, then the core.
    mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
    g_mutex_lock(&lock_);
    if (idle_) g_source_remove(idle_);
    idle_ = 0;
    g_mutex_unlock(&lock_);
    mpv_terminate_destroy(mpv_);
  }

  void setListener(Listener l) override { listener_ = std::move(l); }

  void open(const std::string& url) override {
    const char* cmd[] = {"loadfile", url.c_str(), "replace", nullptr};
    mpv_command_async(mpv_, 0, cmd);
  }
  void play() override { setPause(false); }
  void pause() override { setPause(true); }
  void seek(long long ms) override {
    std::string s = std::to_string(ms / 1000.0);
    const char* cmd[] = {"seek", s.c_str(), "absolute", nullptr};
    mpv_command_async(mpv_, 0, cmd);
  }

 private:
  void setPause(bool on) {
    int flag = on ? 1 : 0;
    mpv_set_property_async(mpv_, 0, "pause", MPV_FORMAT_FLAG, &flag);
  }

  // Called from mpv's own thread: hand over to the main loop.
  static void wakeup(void* self) {
    auto* p = static_cast<MpvPlayer*>(self);
    g_mutex_lock(&p->lock_);
    if (!p->idle_) p->idle_ = g_idle_add(&MpvPlayer::drain, p);
    g_mutex_unlock(&p->lock_);
  }

  static gboolean drain(gpointer self) {
    auto* p = static_cast<MpvPlayer*>(self);
    g_mutex_lock(&p->lock_);
    p->idle_ = 0;
    g_mutex_unlock(&p->lock_);
    while (true) {
      mpv_event* ev = mpv_wait_event(p->mpv_, 0);
      if (ev->event_id == MPV_EVENT_NONE) break;
      p->handle(ev);
    }
    return G_SOURCE_REMOVE;
  }

  void handle(mpv_event* ev) {
    auto& l = listener_;
    if (ev->event_id == MPV_EVENT_PROPERTY_CHANGE) {
      auto* prop = static_cast<mpv_event_property*>(ev->data);
      if (prop->format == MPV_FORMAT_DOUBLE) {
        double v = *static_cast<double*>(prop->data);
        long long ms = static_cast<long long>(v * 1000.0);
        if (ev->reply_userdata == 1 && l.position) l.position(ms);
        if (ev->reply_userdata == 2 && l.duration) l.duration(ms);
      } else if (prop->format == MPV_FORMAT_FLAG) {
        bool flag = *static_cast<int*>(prop->data) != 0;
        if (ev->reply_userdata == 3 && l.playing) l.playing(!flag);
        if (ev->reply_userdata == 4 && flag && l.completed) l.completed();
      }
    } else if (ev->event_id == MPV_EVENT_END_FILE) {
      auto* end = static_cast<mpv_event_end_file*>(ev->data);
      if (end->reason == MPV_END_FILE_REASON_ERROR && l.error) l.error(mpv_error_string(end->error));
    } else if (ev->error < 0 && ev->event_id == MPV_EVENT_COMMAND_REPLY && l.error) {
      l.error(mpv_error_string(ev->error));
    }
  }

  mpv_handle* mpv_ = nullptr;
  GMutex lock_{};
  guint idle_ = 0;
  Listener listener_;
};

}  // namespace
}  // namespace quolt

extern "C" G_MODULE_EXPORT quolt::MediaPlayer* quolt_mpv_player_new() { return new quolt::MpvPlayer(); }
