/*
 * Plays one recording in a sheet and keeps the API key of its URL out of the error text on
 * display. start() subscribes to the player before opening the URL; the callbacks store position,
 * duration, playing state or error in members, and redraw() sets the widgets from those. User
 * input runs the other way, through seek() or playOrPause(), and the stored state changes only
 * when the player reports back. pressed_, dragValue_ and drawing_ keep a drag, incoming positions
 * and the slider's own signals from disturbing each other. close() is final.
 */
#include "widgets/audio_player_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/http.h"
#include "core/player_failure.h"
#include "core/window_util.h"
#include "ui/sheets.h"
#include "widgets/history_css.h"

namespace quolt {

namespace {

constexpr const char* kMask = "\u2022\u2022\u2022\u2022";

// An empty `what` would match at every position, so it is refused. The search resumes behind the
// inserted mask, so replaced text is not scanned again.
void replaceAll(std::string& text, const std::string& what) {
  if (what.empty()) return;
  const std::string mask = kMask;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + mask.size()))
    text.replace(at, what.size(), mask);
}

// Lowers just the two characters after each %, so "A%2Fb" becomes "A%2fb" and the other letters
// keep their case. A % with fewer than two characters after it is left alone.
std::string lowerHex(std::string s) {
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == '%') {
      s[i + 1] = static_cast<char>(g_ascii_tolower(s[i + 1]));
      s[i + 2] = static_cast<char>(g_ascii_tolower(s[i + 2]));
    }
  return s;
}

}  // namespace

// Negative input counts as 0 and part seconds are cut: 59999 gives "00:59". Both numbers stay
// below 60, so the five characters and the terminator fit in buf.
std::string fmtTime(long long ms) {
  long long secs = std::max(0LL, ms) / 1000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", (secs / 60) % 60, secs % 60);
  return buf;
}

std::string maskApiKey(const std::string& text, const std::string& url) {
  std::string raw;
  for (size_t at = url.find("apikey="); at != std::string::npos; at = url.find("apikey=", at + 1)) {
    // The name must begin a query parameter: the match inside "?myapikey=1" is passed over and the
    // search goes on.
    if (at == 0 || (url[at - 1] != '?' && url[at - 1] != '&')) continue;
    // 7 is the length of "apikey=". The value ends at the next parameter, the fragment or the end
    // of the URL: "?apikey=a%2Fb&x=1" gives "a%2Fb".
    size_t from = at + 7, to = url.find_first_of("&#", from);
    raw = url.substr(from, to == std::string::npos ? std::string::npos : to - from);
    break;
  }
  if (raw.empty()) return text;
  // The result is null for a malformed escape, and the raw value then serves as the decoded one.
  // The string is owned here; g_free() accepts null.
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  std::string plain = decoded ? decoded : raw;
  g_free(decoded);
  std::string out = text;
  // Longest first, so that no part of a longer form is left visible.
  std::vector<std::string> forms = {raw, encodeUriComponent(plain), lowerHex(encodeUriComponent(plain)),
                                    plain};
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& f : forms) replaceAll(out, f);
  return out;
}

// std::clamp needs its upper bound to be no less than the lower one, hence the max() on the
// duration. With a duration of 60000, 55000 + 10000 gives 60000 and 4000 - 10000 gives 0.
long long jumpTarget(long long positionMs, long long deltaMs, long long durationMs) {
  return std::clamp(positionMs + deltaMs, 0LL, std::max(0LL, durationMs));
}

AudioPlayerSheet::AudioPlayerSheet(std::string url, std::string title)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), url_(std::move(url)), title_(std::move(title)) {
  installHistoryCss();
  set_name("player");
  set_margin_start(20);
  set_margin_end(20);
  set_margin_bottom(20);

  equaliser_.set_from_icon_name("multimedia-volume-control-symbolic", Gtk::ICON_SIZE_BUTTON);
  equaliser_.set_pixel_size(22);
  equaliser_.get_style_context()->add_class("q-primary-icon");
  setDecorative(equaliser_);
  titleLabel_.set_text(title_);
  titleLabel_.set_name("player.title");
  titleLabel_.set_xalign(0);
  titleLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  titleLabel_.get_style_context()->add_class("q-heading");
  header_.pack_start(equaliser_, Gtk::PACK_SHRINK);
  header_.pack_start(titleLabel_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(header_, Gtk::PACK_SHRINK);

  errorLabel_.set_name("player.error");
  errorLabel_.get_style_context()->add_class("q-error-text");
  errorLabel_.set_line_wrap(true);
  // An address in the detail has no spaces: it breaks anywhere rather than
  // widen the sheet past the window.
  errorLabel_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  errorLabel_.set_justify(Gtk::JUSTIFY_CENTER);
  errorLabel_.set_selectable(true);
  errorLabel_.set_can_focus(false);  // focus on it would select the whole text
  // Keeps show_all_children() from revealing the label; redraw() alone decides its visibility, as
  // it does for progress_ and controls_.
  errorLabel_.set_no_show_all(true);
  pack_start(errorLabel_, Gtk::PACK_SHRINK);
  progress_.set_name("player.loading");
  progress_.set_halign(Gtk::ALIGN_CENTER);
  progress_.set_margin_top(8);
  progress_.set_margin_bottom(8);
  progress_.set_no_show_all(true);
  pack_start(progress_, Gtk::PACK_SHRINK);

  slider_.set_name("player.slider");
  slider_.set_draw_value(false);
  slider_.set_range(0, 1);
  slider_.set_increments(5000, 10000);
  setAccessibleName(slider_, "Posi\u00E7\u00E3o");
  // The final `false` runs this handler before the slider's own, and returning false lets the
  // slider handle the press as well.
  slider_.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        pressed_ = true;
        return false;
      },
      false);
  slider_.signal_button_release_event().connect(
      [this](GdkEventButton*) {
        pressed_ = false;
        if (dragValue_) {
          // The value must be read first: once dragValue_ is empty, redraw() sets the slider back
          // to position_. A press that moved nothing leaves dragValue_ empty and causes no seek.
          long long to = std::llround(slider_.get_value());
          dragValue_.reset();
          seek(to);
          redraw();
        }
        return false;
      },
      false);
  slider_.signal_change_value().connect(
      [this](Gtk::ScrollType, double value) {
        if (drawing_) return false;
        // The proposed value may lie beyond the ends of the range, so it is clamped before it is
        // stored or sent to the player.
        double v =
            std::clamp(value, slider_.get_adjustment()->get_lower(), slider_.get_adjustment()->get_upper());
        if (pressed_) {
          dragValue_ = v;  // no seek before the drag ends
        } else {
          seek(std::llround(v));  // keys and wheel act at once
        }
        return false;
      },
      false);
  slider_.signal_value_changed().connect([this] {
    // redraw() sets the slider and so emits this signal again; drawing_ stops that recursion.
    if (!drawing_ && pressed_) {
      dragValue_ = slider_.get_value();
      redraw();
    }
  });
  controls_.pack_start(slider_, Gtk::PACK_SHRINK);
  positionLabel_.set_name("player.position");
  positionLabel_.get_style_context()->add_class("q-caption");
  durationLabel_.set_name("player.duration");
  durationLabel_.get_style_context()->add_class("q-caption");
  times_.pack_start(positionLabel_, Gtk::PACK_SHRINK);
  times_.pack_end(durationLabel_, Gtk::PACK_SHRINK);
  controls_.pack_start(times_, Gtk::PACK_SHRINK);

  back_.signal_clicked().connect([this] { seek(jumpTarget(position_, -10000, duration_)); });
  forward_.signal_clicked().connect([this] { seek(jumpTarget(position_, 10000, duration_)); });
  playPause_.set_name("player.play");
  playPause_.get_style_context()->add_class("player-play");
  playPause_.set_relief(Gtk::RELIEF_NONE);
  playIcon_.set_pixel_size(30);
  setDecorative(playIcon_);  // the button's own name says play or pause
  playPause_.add(playIcon_);
  playPause_.signal_clicked().connect([this] {
    if (player_) player_->playOrPause();
  });
  buttons_.set_halign(Gtk::ALIGN_CENTER);
  for (Gtk::Widget* b : std::initializer_list<Gtk::Widget*>{&back_, &playPause_, &forward_}) {
    b->set_valign(Gtk::ALIGN_CENTER);
    buttons_.pack_start(*b, Gtk::PACK_SHRINK);
  }
  controls_.pack_start(buttons_, Gtk::PACK_SHRINK);
  controls_.set_no_show_all(true);
  // The outer show_all_children() skips controls_ and everything in it because of the flag above,
  // so its children are shown here and appear once controls_ does.
  controls_.show_all_children();
  pack_start(controls_, Gtk::PACK_SHRINK);

  show_all_children();
  redraw();
}

AudioPlayerSheet::~AudioPlayerSheet() { close(); }

void AudioPlayerSheet::start() {
  // A missing media service and a failing createPlayer() both end as an error in the sheet, with
  // player_ null and no subscriptions.
  try {
    auto media = platformServices().media;
    if (!media) throw std::runtime_error("player indisponivel");
    player_ = media->createPlayer();
  } catch (const std::exception& e) {
    setError(playerOpenFailureText(e.what()));
    return;
  }
  // Braced initialisers run left to right, so the ids are stored in the order position, duration,
  // playing, error, and close() relies on those indexes. Listening before open() means events
  // raised while opening are received.
  subscriptions_ = {player_->position.listen([this](long long ms) {
                      position_ = ms;
                      redraw();
                    }),
                    player_->duration.listen([this](long long ms) {
                      duration_ = ms;
                      // The first positive duration swaps the progress ring for the controls.
                      // ready_ is not reset, so a later 0 does not bring the ring back.
                      if (ms > 0) ready_ = true;
                      redraw();
                    }),
                    player_->playing.listen([this](bool on) {
                      playing_ = on;
                      redraw();
                    }),
                    player_->error.listen([this](const auto& t) { setError(playerFailureText(t)); })};
  player_->open(url_, [this](std::optional<std::string> failure) {
    if (failure && open_) setError(playerOpenFailureText(*failure));
  });
}

void AudioPlayerSheet::close() {
  if (!open_) return;
  // Cleared first, so setError() and seek() do nothing from here on, and the destructor's call
  // returns at once after an explicit close.
  open_ = false;
  // The list is empty if start() failed or never ran. The ids are cancelled while the player that
  // issued them still exists.
  if (player_ && subscriptions_.size() == 4) {
    player_->position.cancel(subscriptions_[0]);
    player_->duration.cancel(subscriptions_[1]);
    player_->playing.cancel(subscriptions_[2]);
    player_->error.cancel(subscriptions_[3]);
  }
  subscriptions_.clear();
  player_.reset();
}

void AudioPlayerSheet::setError(const std::string& text) {
  if (!open_) return;
  // Failure text may quote the URL. Every error reaches error_ through this line, so the masking
  // happens in one place.
  error_ = maskApiKey(text, url_);
  redraw();
}

void AudioPlayerSheet::seek(long long ms) {
  if (player_ && open_) player_->seek(ms);
}

void AudioPlayerSheet::redraw() {
  errorLabel_.set_text(error_.value_or(""));
  errorLabel_.set_visible(error_.has_value());
  // An error hides both the controls and the ring, and as error_ is never cleared, it stays for
  // the life of the sheet.
  controls_.set_visible(!error_ && ready_);
  progress_.set_visible(!error_ && !ready_);
  if (error_ || !ready_) return;

  // Both set_range(), which may clamp the old value, and set_value() can emit value_changed, so
  // the flag covers the two calls.
  drawing_ = true;
  double top = duration_ > 0 ? static_cast<double>(duration_) : 1.0;
  slider_.set_range(0, top);
  // During a drag the slider keeps the dragged value, so position events do not pull it from under
  // the pointer.
  slider_.set_value(dragValue_.value_or(std::clamp(static_cast<double>(position_), 0.0, top)));
  drawing_ = false;
  positionLabel_.set_text(fmtTime(position_));
  durationLabel_.set_text(fmtTime(duration_));
  const char* label = playing_ ? "Pausar" : "Reproduzir";
  playIcon_.set_from_icon_name(playing_ ? "media-playback-pause-symbolic" : "media-playback-start-symbolic",
                               Gtk::ICON_SIZE_BUTTON);
  playIcon_.set_pixel_size(30);
  setAccessibleName(playPause_, label);
}

Deferred<void> showAudioPlayer(PageStack& stack, const std::string& url, const std::string& title) {
  auto* body = Gtk::make_managed<AudioPlayerSheet>(url, title);
  Sheet sheet = Sheet::open(stack, SheetSpec{.body = body, .name = "player.sheet"});
  Deferred<void> done;
  // The sheet's widgets outlive the closing by a moment: the sound must not.
  sheet.onClosed([body, done](const std::any&) {
    body->close();
    done.resolve();
  });
  // start() does not check open_ itself. Run after close(), it would create a player that a
  // further close() no longer releases.
  if (sheet.isOpen()) body->start();
  return done;
}

}  // namespace quolt
