// Audio-only player over libmpv. Built as its own module (see media_player.cc).
#include <glib.h>
#include <gmodule.h>
#include <locale.h>
#include <mpv/client.h>

#include <memory>
#include <stdexcept>

#include "platform/services.h"

namespace quolt {
namespace {

enum : uint64_t { kTimePos = 1, kDuration, kPause, kLoad };

class MpvPlayer : public MediaPlayer {
 public:
  explicit MpvPlayer(const std::string& audioOutput) {
    // mpv refuses to start under a locale whose decimal point is not ".".
    setlocale(LC_NUMERIC, "C");
    mpv_ = mpv_create();
    if (!mpv_) throw std::runtime_error("nao foi possivel criar o player");
    for (auto [k, v] : {std::pair{"vo", "null"},
                        {"vid", "no"},
                        {"video", "no"},
                        {"audio-display", "no"},
                        {"load-scripts", "no"},
                        {"osc", "no"},
                        {"ytdl", "no"},
                        {"terminal", "no"},
                        {"input-default-bindings", "no"},
                        {"config", "no"},
                        {"idle", "yes"},
                        {"keep-open", "yes"},
                        // Stream rather than fetch the whole recording: a seek past the
                        // few seconds read ahead asks the server for that range.
                        {"cache", "no"},
                        {"demuxer-readahead-secs", "10"},
                        // mpv does not verify certificates unless told to.
                        {"tls-verify", "yes"},
                        {"tls-ca-file", "/etc/ssl/certs/ca-certificates.crt"}})
      mpv_set_option_string(mpv_, k, v);
    if (!audioOutput.empty()) mpv_set_option_string(mpv_, "ao", audioOutput.c_str());
    if (mpv_initialize(mpv_) < 0) {
      mpv_terminate_destroy(mpv_);
      throw std::runtime_error("nao foi possivel iniciar o player");
    }
    // Its error lines say why a load failed; a refused download ("HTTP
    // error 404 ...") is only a warning.
    mpv_request_log_messages(mpv_, "warn");
    mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(mpv_, &MpvPlayer::wakeup, this);
  }

  ~MpvPlayer() override {
    *alive_ = false;
    if (failTimer_) g_source_remove(failTimer_);
    // Order matters: no more wakeups, no queued drain, then the core.
    mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
    g_mutex_lock(&lock_);
    if (idle_) g_source_remove(idle_);
    idle_ = 0;
    g_mutex_unlock(&lock_);
    mpv_terminate_destroy(mpv_);
  }

  void open(const std::string& url, std::function<void(std::optional<std::string>)> done) override {
    opening_ = std::move(done);
    errorLines_.clear();
    int no = 0;
    mpv_set_property(mpv_, "pause", MPV_FORMAT_FLAG, &no);
    const char* cmd[] = {"loadfile", url.c_str(), "replace", nullptr};
    if (int rc = mpv_command_async(mpv_, kLoad, cmd); rc < 0) failOpen(mpv_error_string(rc));
  }

  void playOrPause() override {
    const char* cmd[] = {"cycle", "pause", nullptr};
    mpv_command_async(mpv_, 0, cmd);
  }

  void seek(long long ms) override {
    std::string s = std::to_string(ms / 1000.0);
    const char* cmd[] = {"seek", s.c_str(), "absolute", nullptr};
    mpv_command_async(mpv_, 0, cmd);
  }

 private:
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
    // A listener may destroy the player while it is being drained.
    std::shared_ptr<bool> alive = p->alive_;
    while (*alive) {
      mpv_event* ev = mpv_wait_event(p->mpv_, 0);
      if (ev->event_id == MPV_EVENT_NONE) break;
      p->handle(ev);
    }
    return G_SOURCE_REMOVE;
  }

  void handle(mpv_event* ev) {
    switch (ev->event_id) {
      case MPV_EVENT_PROPERTY_CHANGE: {
        auto* prop = static_cast<mpv_event_property*>(ev->data);
        if (prop->format == MPV_FORMAT_DOUBLE) {
          long long ms = static_cast<long long>(*static_cast<double*>(prop->data) * 1000.0 + 0.5);
          if (ev->reply_userdata == kTimePos) position.emit(ms);
          if (ev->reply_userdata == kDuration) duration.emit(ms);
        } else if (prop->format == MPV_FORMAT_FLAG && ev->reply_userdata == kPause) {
          playing.emit(*static_cast<int*>(prop->data) == 0);
        }
        break;
      }
      case MPV_EVENT_LOG_MESSAGE: {
        auto* msg = static_cast<mpv_event_log_message*>(ev->data);
        std::string text = msg->text ? msg->text : "";
        if (msg->log_level > MPV_LOG_LEVEL_ERROR && text.find("HTTP error") == std::string::npos) break;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (!text.empty()) errorLines_ += (errorLines_.empty() ? "" : "; ") + text;
        break;
      }
      case MPV_EVENT_COMMAND_REPLY:
        if (ev->reply_userdata == kLoad && ev->error < 0) failOpen(mpv_error_string(ev->error));
        break;
      case MPV_EVENT_FILE_LOADED:
        if (opening_) std::exchange(opening_, {})(std::nullopt);
        break;
      case MPV_EVENT_END_FILE: {
        auto* end = static_cast<mpv_event_end_file*>(ev->data);
        if (end->reason != MPV_END_FILE_REASON_ERROR) break;
        // The lines saying why come on their own queue and may trail the
        // end of the file by a moment.
        failure_ = mpv_error_string(end->error);
        if (!failTimer_) failTimer_ = g_timeout_add(150, &MpvPlayer::reportFailure, this);
        break;
      }
      default:
        break;
    }
  }

  static gboolean reportFailure(gpointer self) {
    auto* p = static_cast<MpvPlayer*>(self);
    p->failTimer_ = 0;
    std::string text = p->failure_;
    if (!p->errorLines_.empty()) text += ": " + p->errorLines_;
    p->errorLines_.clear();
    if (p->opening_)
      p->failOpen(text);
    else
      p->error.emit(text);
    return G_SOURCE_REMOVE;
  }

  void failOpen(const std::string& why) {
    if (opening_) std::exchange(opening_, {})(why);
  }

  mpv_handle* mpv_ = nullptr;
  GMutex lock_{};
  guint idle_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void(std::optional<std::string>)> opening_;
  std::string errorLines_;  // error lines since the last open or failure
  std::string failure_;
  guint failTimer_ = 0;
};

}  // namespace
}  // namespace quolt

extern "C" G_MODULE_EXPORT quolt::MediaPlayer* quolt_mpv_player_new(const char* audioOutput) {
  return new quolt::MpvPlayer(audioOutput ? audioOutput : "");
}
