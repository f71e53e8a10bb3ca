// The real platform services on GTK, Ayatana AppIndicator, GIO and libmpv.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/services.h"
#include "quolt_console.h"

namespace quolt {

std::shared_ptr<DisplayGeometry> makeDisplayGeometry(QuoltView* view);
std::shared_ptr<WindowManager> makeWindowManager(QuoltView* view, std::shared_ptr<DisplayGeometry> displays);
std::shared_ptr<Tray> makeTray();
std::shared_ptr<UrlOpener> makeUrlOpener();
std::shared_ptr<MediaService> makeMediaService();

// The tray's menu, for tests that click its entries as a user would.
GtkMenu* trayMenuForTests(Tray& tray);

}  // namespace quolt
