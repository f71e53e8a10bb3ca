// The real platform services on GTK, Ayatana AppIndicator, GIO and libmpv.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/services.h"
#include "quolt_console.h"

namespace quolt {

std::shared_ptr<DisplayGeometry> makeDisplayGeometry(QuoltView* view);
std::shared_ptr<WindowManager> makeWindowManager(QuoltView* view, std::shared_ptr<DisplayGeometry> displays);
std::shared_ptr<Tray> makeTray();
std::shared_ptr<UrlOpener> makeUrlOpener();
// Where the player module is and where its sound goes; the product keeps
// the defaults.
struct MediaOptions {
  std::string modulePath{};   // empty: lib/libquolt_media_mpv.so beside the program
  std::string audioOutput{};  // empty: the system's choice; tests use "null"
};
std::shared_ptr<MediaService> makeMediaService(MediaOptions options = {});

// The tray's menu, for tests that click its entries as a user would.
GtkMenu* trayMenuForTests(Tray& tray);

}  // namespace quolt
