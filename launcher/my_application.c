#include "my_application.h"

#include "console_loader.h"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "title_style.h"

// `entrypoint_arguments` is an owned, NULL-terminated copy, made when the command line is handled
// and freed in dispose; activation reads it, so it has to be set first.
struct _MyApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;
  gboolean failed; /* the console could not be loaded */
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

/* Nothing here draws with GL, but the first GTK program on an X server asks
 * it for GL visuals, which maps the GL driver for the life of the process
 * (about 50 MiB resident, and the first window came some 35 ms later). GDK
 * reads GDK_GL once, when the display opens; it is taken away again once the
 * console is loaded, so that programs started from here see the user's
 * environment. */
static gboolean gl_probe_skipped = FALSE;

void my_application_skip_gl_probe(void) {
  if (g_getenv("GDK_GL") != NULL) return; /* the user's own setting stands */
  g_setenv("GDK_GL", "disable", TRUE);
  gl_probe_skipped = TRUE;
}

/* The window stays hidden until the console has its first page ready. */
static void first_frame_cb(MyApplication* self, QuoltView* view) {
  (void)self;
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void register_plugins(const QuoltConsole* console, QuoltView* view) {
  const struct {
    const char* name;
    void (*register_fn)(QuoltPluginRegistrar*);
  } plugins[] = {
      {"SecureStorePlugin", console->register_secure_store},
      {"MediaPlugin", console->register_media},
      {"DisplayGeometryPlugin", console->register_display_geometry},
      {"TrayPlugin", console->register_tray},
      {"UrlOpenerPlugin", console->register_url_opener},
      {"WindowManagerPlugin", console->register_window_manager},
  };
  enum { N = sizeof plugins / sizeof plugins[0] };
  // The registrars are held until every plugin has registered, then released in reverse order.
  QuoltPluginRegistrar* registrars[N];
  for (int i = 0; i < N; i++) {
    registrars[i] = console->view_get_registrar_for_plugin(view, plugins[i].name);
    plugins[i].register_fn(registrars[i]);
  }
  for (int i = N - 1; i >= 0; i--) console->plugin_registrar_unref(registrars[i]);
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  const QuoltConsole* console = quolt_console_get();
  /* The display is open and the loader's thread has ended. */
  if (gl_probe_skipped) {
    g_unsetenv("GDK_GL");
    gl_probe_skipped = FALSE;
  }
  if (!console) {
    self->failed = TRUE;
    return;
  }
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  gboolean is_x11 = FALSE;
  const char* wm_name = NULL;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    is_x11 = TRUE;
    wm_name = gdk_x11_screen_get_window_manager_name(screen);
  }
#endif
  if (quolt_use_header_bar(is_x11, wm_name)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "quolt_pabx_desktop");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "quolt_pabx_desktop");
  }

  gtk_window_set_default_size(window, 1280, 720);

  QuoltProject* project = console->project_new();
  console->project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  QuoltView* view = console->view_new(project);
  GdkRGBA background;
  gdk_rgba_parse(&background, "#000000");
  console->view_set_background_color(view, &background);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));
  register_plugins(console, view);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  console->project_unref(project);
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  /* Strip the program name; the rest goes to the console's entry point. */
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = NULL;
  if (!g_application_register(application, NULL, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  // Activation runs within this call, as the application is its own primary instance, so `failed`
  // is settled when it returns.
  g_application_activate(application);
  *exit_status = self->failed ? 1 : 0;
  // TRUE tells GApplication that the command line is dealt with; it does no parsing of its own,
  // and unknown options reach the console untouched.
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
  // The window's class is the desktop entry's StartupWMClass, so docks group
  // it; set after GTK's own start-up, which derives a capitalised one.
  gdk_set_program_class(QUOLT_APP_ID);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  // Dispose can run more than once; clearing the pointer makes a second pass harmless.
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
}

static void my_application_init(MyApplication* self) { (void)self; }

MyApplication* my_application_new(void) {
  g_set_prgname(QUOLT_APP_ID);
  // NON_UNIQUE means that activation is never passed over the bus to another process: each start
  // activates itself.
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", QUOLT_APP_ID, "flags",
                                     G_APPLICATION_NON_UNIQUE, NULL));
}
