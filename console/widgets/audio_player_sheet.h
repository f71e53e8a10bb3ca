// The recording player: a bottom sheet with the title, a position slider with
// the elapsed and total time, and back 10 s / play-pause / forward 10 s. It
// owns one media player while it is open and releases it when it closes.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "platform/services.h"
#include "ui/controls.h"
#include "ui/page_stack.h"

namespace quolt {

// Minutes and seconds of `ms`, each modulo 60 ("05:07" for 1 h 5 min 7 s).
std::string fmtTime(long long ms);
// `text` with every occurrence of the "apikey" value of `url`, as written in
// the URL, decoded, or encoded again, replaced by a mask.
std::string maskApiKey(const std::string& text, const std::string& url);
// The target of a 10 s jump from `positionMs`, kept between 0 and the duration.
long long jumpTarget(long long positionMs, long long deltaMs, long long durationMs);

class AudioPlayerSheet : public Gtk::Box {
 public:
  AudioPlayerSheet(std::string url, std::string title);
  ~AudioPlayerSheet() override;

  // Subscribes to the player's events and opens the URL.
  void start();
  // Cancels the subscriptions in the order they were made, then disposes the
  // player (the sound stops at once). Nothing happens afterwards.
  void close();

  bool ready() const { return ready_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  void redraw();
  void seek(long long ms);
  void setError(const std::string& text);

  const std::string url_, title_;
  std::unique_ptr<MediaPlayer> player_;
  std::vector<int> subscriptions_;  // position, duration, playing, error
  bool open_ = true;

  long long position_ = 0, duration_ = 0;
  bool playing_ = false, ready_ = false;
  std::optional<std::string> error_;
  std::optional<double> dragValue_;
  bool pressed_ = false;  // a mouse button holds the slider
  bool drawing_ = false;  // the slider is being set by redraw()

  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Image equaliser_;
  Gtk::Label titleLabel_;
  Gtk::Label errorLabel_;
  ProgressRing progress_{28};
  Gtk::Box controls_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Scale slider_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box times_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Label positionLabel_, durationLabel_;
  Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 18};
  IconButton back_{"media-seek-backward-symbolic", "Voltar 10s", "player.back", 24};
  Gtk::Button playPause_;
  Gtk::Image playIcon_;
  IconButton forward_{"media-seek-forward-symbolic", "Avan\u00E7ar 10s", "player.forward", 24};
};

// Opens the player sheet over the top page of `stack`; completes when the
// sheet has been closed.
Deferred<void> showAudioPlayer(PageStack& stack, const std::string& url, const std::string& title);

}  // namespace quolt
