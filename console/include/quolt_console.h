/* The agent console library as the launcher sees it: a project that carries
 * the entry-point arguments, a view widget that runs the console once it is
 * realised and emits "first-frame" when the first page is ready, and the
 * registration functions of the six native platform services. */
#ifndef QUOLT_CONSOLE_H
#define QUOLT_CONSOLE_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _QuoltProject QuoltProject;
typedef struct _QuoltPluginRegistrar QuoltPluginRegistrar;

#define QUOLT_TYPE_VIEW (quolt_view_get_type())
G_DECLARE_FINAL_TYPE(QuoltView, quolt_view, QUOLT, VIEW, GtkBin)

QuoltProject* quolt_project_new(void);
void quolt_project_unref(QuoltProject* project);
/* Copies the NULL-terminated argument vector handed to the entry point. */
void quolt_project_set_entrypoint_arguments(QuoltProject* project, char** args);

QuoltView* quolt_view_new(QuoltProject* project);
void quolt_view_set_background_color(QuoltView* view, const GdkRGBA* color);

QuoltPluginRegistrar* quolt_view_get_registrar_for_plugin(QuoltView* view, const char* name);
void quolt_plugin_registrar_unref(QuoltPluginRegistrar* registrar);

/* Call as early as possible: the secure store's session opens, and what the
 * first page needs is read and decoded, on worker threads while the toolkit
 * starts. From a thread other than the main one only once the main thread
 * has made the classes it uses (GdkPixbuf, GdkPixbufLoader, SecretService,
 * GCancellable, GTask) and opened the session bus, as the launcher does. */
void quolt_console_prewarm(void);
void quolt_secure_store_plugin_register_with_registrar(QuoltPluginRegistrar* registrar);
void quolt_media_plugin_register_with_registrar(QuoltPluginRegistrar* registrar);
void quolt_display_geometry_plugin_register_with_registrar(QuoltPluginRegistrar* registrar);
void quolt_tray_plugin_register_with_registrar(QuoltPluginRegistrar* registrar);
void quolt_url_opener_plugin_register_with_registrar(QuoltPluginRegistrar* registrar);
void quolt_window_manager_plugin_register_with_registrar(QuoltPluginRegistrar* registrar);

G_END_DECLS

#endif
