/* The console library, loaded on a thread of its own while the toolkit
 * starts: it and the C++ bindings it needs take as long to load and link as
 * the toolkit's own start-up leaves the second core idle, and the window
 * needs none of it before the toolkit is up. */
#ifndef QUOLT_CONSOLE_LOADER_H
#define QUOLT_CONSOLE_LOADER_H

#include <quolt_console.h>

G_BEGIN_DECLS

/* The console's entry points the launcher calls. */
typedef struct {
  QuoltProject* (*project_new)(void);
  void (*project_unref)(QuoltProject* project);
  void (*project_set_entrypoint_arguments)(QuoltProject* project, char** args);
  QuoltView* (*view_new)(QuoltProject* project);
  void (*view_set_background_color)(QuoltView* view, const GdkRGBA* color);
  QuoltPluginRegistrar* (*view_get_registrar_for_plugin)(QuoltView* view, const char* name);
  void (*plugin_registrar_unref)(QuoltPluginRegistrar* registrar);
  void (*register_secure_store)(QuoltPluginRegistrar* registrar);
  void (*register_media)(QuoltPluginRegistrar* registrar);
  void (*register_display_geometry)(QuoltPluginRegistrar* registrar);
  void (*register_tray)(QuoltPluginRegistrar* registrar);
  void (*register_url_opener)(QuoltPluginRegistrar* registrar);
  void (*register_window_manager)(QuoltPluginRegistrar* registrar);
} QuoltConsole;

/* First thing in main, on the main thread: begins the load, and the console's
 * own warm-ups once it is in. */
void quolt_console_load_start(void);

/* The console, waiting for the load if it is still running (or loading it
 * here if nobody began it); NULL, with the reason printed, when it cannot be
 * loaded. */
const QuoltConsole* quolt_console_get(void);

G_END_DECLS

#endif
