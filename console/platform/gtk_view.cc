/*
 * A GTK widget that hosts the console, and the C functions a launcher drives it with. Arguments go
 * from a project into the view's host, the registration calls fill that host's services, and
 * realising the view queues an idle callback that enters consoleMain. When the console reports its
 * first frame, a signal marks the host as done and releases the callbacks that waited for it. The
 * launcher has to register services before control returns to the main loop, since the console
 * starts from there.
 */
#include "platform/gtk_view.h"

#include "core/app_config.h"
#include "platform/gtk_services.h"
#include "platform/secret_store.h"
#include "ui/preload.h"

struct _QuoltProject {
  std::vector<std::string> args;
};

struct _QuoltPluginRegistrar {
  QuoltView* view;
  std::string name;
};

struct _QuoltView {
  GtkBin parent_instance;
  quolt::ViewHost* host;
  QuoltProject* project;
  guint startSource;
};

G_DEFINE_TYPE(QuoltView, quolt_view, GTK_TYPE_BIN)

enum { SIGNAL_FIRST_FRAME, N_SIGNALS };
static guint viewSignals[N_SIGNALS];

namespace quolt {

ViewHost& viewHost(QuoltView* view) { return *view->host; }

GtkWindow* viewWindow(QuoltView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // For a view not yet placed in a window, GTK returns the topmost ancestor, which may be the view
  // itself, so the type is checked and callers must accept null.
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void emitFirstFrame(QuoltView* view) {
  if (view->host->firstFrameDone) return;
  g_signal_emit(view, viewSignals[SIGNAL_FIRST_FRAME], 0);
}

void whenFirstFrame(QuoltView* view, std::function<void()> ready) {
  if (!view->host->firstFrameDone) {
    view->host->readyCallbacks.push_back(std::move(ready));
    return;
  }
  // GLib carries a bare pointer, so the callback moves to the heap; the destroy notify frees it
  // whether or not the source ever ran.
  auto* fn = new std::function<void()>(std::move(ready));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace quolt

// Runs before the launcher's handler, so the window has its real size and
// title by the time the launcher shows it.
static void quolt_view_first_frame(QuoltView* self) {
  // Set before the callbacks run: a whenFirstFrame call made inside one then queues on the loop
  // instead of joining a list already taken.
  self->host->firstFrameDone = true;
  auto callbacks = std::move(self->host->readyCallbacks);
  for (auto& cb : callbacks) cb();
}

static gboolean quolt_view_start(gpointer data) {
  auto* self = QUOLT_VIEW(data);
  // Cleared first because the source ends with this call, and dispose must not remove a stale id.
  self->startSource = 0;
  quolt::consoleMain(self, self->host->args);
  return G_SOURCE_REMOVE;
}

static void quolt_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(quolt_view_parent_class)->realize(widget);
  auto* self = QUOLT_VIEW(widget);
  // The launcher registers the services right after realising the view: the
  // console starts from the loop, once they are in place.
  if (!self->startSource && !self->host->firstFrameDone)
    self->startSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, quolt_view_start, self, nullptr);
}

static void quolt_view_dispose(GObject* object) {
  auto* self = QUOLT_VIEW(object);
  // The queued start holds the view without a reference, so it must not outlive it. Zeroing the id
  // lets dispose run twice.
  if (self->startSource) g_source_remove(self->startSource);
  self->startSource = 0;
  G_OBJECT_CLASS(quolt_view_parent_class)->dispose(object);
}

static void quolt_view_finalize(GObject* object) {
  auto* self = QUOLT_VIEW(object);
  delete self->host;
  G_OBJECT_CLASS(quolt_view_parent_class)->finalize(object);
}

static void quolt_view_class_init(QuoltViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = quolt_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = quolt_view_finalize;
  GTK_WIDGET_CLASS(klass)->realize = quolt_view_realize;
  viewSignals[SIGNAL_FIRST_FRAME] = g_signal_new_class_handler(
      "first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST, G_CALLBACK(quolt_view_first_frame),
      nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void quolt_view_init(QuoltView* self) {
  // Created here so that the host exists before quolt_view_new or a registrar reaches into it.
  self->host = new quolt::ViewHost();
  self->host->view = self;
}

extern "C" {

QuoltProject* quolt_project_new(void) { return new QuoltProject(); }
void quolt_project_unref(QuoltProject* project) { delete project; }

void quolt_project_set_entrypoint_arguments(QuoltProject* project, char** args) {
  project->args.clear();
  // Strings are copied up to the terminating null: {"a", "b", NULL} gives two entries, and a null
  // array leaves none.
  for (char** a = args; a && *a; ++a) project->args.emplace_back(*a);
}

QuoltView* quolt_view_new(QuoltProject* project) {
  auto* view = QUOLT_VIEW(g_object_new(QUOLT_TYPE_VIEW, nullptr));
  // A copy, so the project can be freed once the view exists.
  view->host->args = project->args;
  return view;
}

void quolt_view_set_background_color(QuoltView* view, const GdkRGBA* color) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_override_background_color(GTK_WIDGET(view), GTK_STATE_FLAG_NORMAL, color);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

QuoltPluginRegistrar* quolt_view_get_registrar_for_plugin(QuoltView* view, const char* name) {
  return new QuoltPluginRegistrar{view, name ? name : ""};
}

void quolt_plugin_registrar_unref(QuoltPluginRegistrar* registrar) { delete registrar; }

void quolt_console_prewarm(void) {
  quolt::startPreload();
  quolt::prewarmSecretService(quolt::AppConfig::startupKeys());
}

void quolt_secure_store_plugin_register_with_registrar(QuoltPluginRegistrar* r) {
  // Uses the default schema name, as the prewarm does; values read early are handed out only when
  // the two names match.
  r->view->host->services.secureStore = std::make_shared<quolt::LibsecretStore>();
}
void quolt_media_plugin_register_with_registrar(QuoltPluginRegistrar* r) {
  r->view->host->services.media = quolt::makeMediaService();
}
void quolt_display_geometry_plugin_register_with_registrar(QuoltPluginRegistrar* r) {
  r->view->host->services.displays = quolt::makeDisplayGeometry(r->view);
}
void quolt_tray_plugin_register_with_registrar(QuoltPluginRegistrar* r) {
  r->view->host->services.tray = quolt::makeTray();
}
void quolt_url_opener_plugin_register_with_registrar(QuoltPluginRegistrar* r) {
  r->view->host->services.urlOpener = quolt::makeUrlOpener();
}
void quolt_window_manager_plugin_register_with_registrar(QuoltPluginRegistrar* r) {
  // Reads the displays slot, so display geometry should be registered before this.
  r->view->host->services.windowManager = quolt::makeWindowManager(r->view, r->view->host->services.displays);
}

}  // extern "C"
