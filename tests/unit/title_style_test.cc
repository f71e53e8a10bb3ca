/*
 * Checks when the header bar is chosen: on X11 only the name "GNOME Shell" gives TRUE, while off
 * X11 the window manager name, null included, doesn't matter.
 */
#include <gtest/gtest.h>

#include "launcher/title_style.h"

TEST(TitleStyle, HeaderBarOnlyUnderGnomeShellOrOffX11) {
  struct Case {
    gboolean x11;
    const char* wm;
    gboolean headerBar;
  };
  const Case cases[] = {
      {TRUE, "GNOME Shell", TRUE}, {TRUE, "Xfwm4", FALSE},  {TRUE, "Mutter", FALSE},
      {TRUE, nullptr, FALSE},      {FALSE, nullptr, TRUE}, {FALSE, "Xfwm4", TRUE},
  };
  for (auto& c : cases)
    EXPECT_EQ(quolt_use_header_bar(c.x11, c.wm), c.headerBar) << (c.wm ? c.wm : "<none>") << " x11=" << c.x11;
}
