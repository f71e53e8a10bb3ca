/* Which title bar the launcher's window gets. */
#ifndef QUOLT_TITLE_STYLE_H
#define QUOLT_TITLE_STYLE_H

#include <glib.h>
#include <string.h>

/* A plain title with the window manager's own decoration fits an X11 desktop
 * whose manager is not GNOME Shell; GNOME Shell and non-X11 displays get a
 * header bar with a close button. */
static inline gboolean quolt_use_header_bar(gboolean is_x11, const char* wm_name) {
  if (!is_x11) return TRUE;
  return wm_name != NULL && strcmp(wm_name, "GNOME Shell") == 0;
}

#endif
