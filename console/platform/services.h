// The platform services the console stands on, behind small interfaces so
// that core code and tests never see GTK, libsecret or libmpv directly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"

namespace quolt {

// A write to, or delete from, the secure store failed.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text values under text keys, per desktop user.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // Absent key, unreadable store or no store at all: nullopt (never throws).
  virtual Task<std::optional<std::string>> read(std::string key) = 0;
  // Throws StoreError when the value could not be stored.
  virtual Task<void> write(std::string key, std::string value) = 0;
  // Throws StoreError when the key could not be deleted (absent is fine).
  virtual Task<void> remove(std::string key) = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// Displays with their visible areas, and the pointer.
class DisplayGeometry {
 public:
  virtual ~DisplayGeometry() = default;
  virtual std::vector<Rect> displays() = 0;  // visible (work) areas
  virtual std::optional<Rect> primary() = 0;
  virtual std::optional<std::pair<int, int>> pointer() = 0;
};

// The one top-level window. Every call may fail silently.
class WindowManager {
 public:
  virtual ~WindowManager() = default;
  // Runs `ready` once the window can be shown (after the first frame).
  virtual void waitUntilReadyToShow(std::function<void()> ready) = 0;
  virtual void setSize(int width, int height) = 0;
  virtual void center() = 0;
  // Where the window stands and its size; none when the manager cannot tell.
  virtual std::optional<Rect> frame() { return std::nullopt; }
  // Puts the window's top-left corner where frame() said it was.
  virtual void moveTo(int, int) {}
  virtual void setTitle(const std::string& title) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void destroy() = 0;
  virtual bool isVisible() = 0;
  virtual void setPreventClose(bool on) = 0;
  virtual bool isPreventClose() = 0;
  // Close requests arrive here while prevent-close is on.
  virtual void setCloseListener(std::function<void()> onClose) = 0;
  // Ends the process with `status` once the loop unwinds.
  virtual void quit(int status) = 0;
};

struct TrayEntry {
  std::string key;
  std::string kind;  // "normal" or "separator"
  std::string label;
  bool disabled = false;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Each returns false on failure.
  virtual bool setIcon(const std::string& assetPath) = 0;
  virtual bool setToolTip(const std::string& text) = 0;
  virtual bool setMenu(const std::vector<TrayEntry>& entries) = 0;
  virtual void remove() = 0;
  virtual void setListener(std::function<void(const std::string& key)> onClick) = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when no handler could be started.
  virtual bool open(const std::string& url) = 0;
};

// One kind of player event. Listeners are added and cancelled by id; one
// cancelled while an event is being delivered does not get it.
template <typename T>
class PlayerEvents {
 public:
  int listen(std::function<void(const T&)> fn) {
    listeners_.push_back({++next_, std::move(fn)});
    return next_;
  }
  void cancel(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
  }
  void emit(const T& value) const {
    auto copy = listeners_;
    for (const auto& [id, fn] : copy)
      if (listening(id)) fn(value);
  }
  bool listening(int id) const {
    for (const auto& l : listeners_)
      if (l.first == id) return true;
    return false;
  }

 private:
  std::vector<std::pair<int, std::function<void(const T&)>>> listeners_;
  int next_ = 0;
};

// Audio-only playback of one URL. Events arrive on the main loop; destroying
// the player stops the sound at once and delivers nothing more.
class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  PlayerEvents<long long> position;  // ms, repeatedly while playing
  PlayerEvents<long long> duration;  // ms; 0 until known
  PlayerEvents<bool> playing;
  PlayerEvents<std::string> error;  // a failure after the media was opened
  // Loads `url` as the only item and plays it at once. `done` gets nothing
  // once the media is open, else the reason it could not be opened.
  virtual void open(const std::string& url, std::function<void(std::optional<std::string> failure)> done) = 0;
  virtual void playOrPause() = 0;
  virtual void seek(long long ms) = 0;
};

class MediaService {
 public:
  virtual ~MediaService() = default;
  // A player; the backend is loaded on first use, off the main loop. A player
  // made while it loads opens its media once it is there; a backend that
  // cannot be loaded is the failure open() reports. Throws std::runtime_error
  // when no player can be made.
  virtual std::unique_ptr<MediaPlayer> createPlayer() = 0;
  // Starts loading the backend now, on a thread of its own, making no player:
  // for a screen from which a recording is likely to be played.
  virtual void warmUp() {}
};

// The six services, in the order the launcher registers them.
struct PlatformServices {
  std::shared_ptr<SecureStore> secureStore;
  std::shared_ptr<MediaService> media;
  std::shared_ptr<DisplayGeometry> displays;
  std::shared_ptr<Tray> tray;
  std::shared_ptr<UrlOpener> urlOpener;
  std::shared_ptr<WindowManager> windowManager;
};

}  // namespace quolt
