/*
 * Tells the agent about a new call through the desktop when the console's window is not active
 * after a short wait. The notification's default action is an application action, registered on
 * first use, that brings the window forward.
 */
#include "screens/home/call_notice.h"

#include <gio/gio.h>

#include "core/window_util.h"
#include "ui/page.h"

namespace quolt {

namespace {

// Sending again under the same id replaces the earlier notification, so a second call does not
// pile up on the first.
constexpr const char* kNotificationId = "new-call";

// The action lives on the application (a notification activates it there),
// added once.
void addShowAction(GApplication* app) {
  if (g_action_map_lookup_action(G_ACTION_MAP(app), kShowCallAction)) return;
  GSimpleAction* action = g_simple_action_new(kShowCallAction, nullptr);
  g_signal_connect(action, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) { popWindowToFront(); }), nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  // The action map holds its own reference, so the one from creation is given back.
  g_object_unref(action);
}

}  // namespace

Task<void> notifyIfNotShown(Page& page, std::function<std::optional<std::string>()> caller,
                            std::chrono::milliseconds delay) {
  co_await sleepFor(delay);
  auto* window = dynamic_cast<Gtk::Window*>(page.get_toplevel());
  if (window && window->is_active()) co_return;
  // GNotification needs the application (its id names the desktop entry).
  GApplication* app = g_application_get_default();
  if (!app) co_return;
  addShowAction(app);
  // Empty when there is no longer a call or its number is unknown.
  std::string number = caller().value_or("");
  GNotification* n = g_notification_new("Nova chamada");
  g_notification_set_body(n, number.empty() ? "Chamada recebida" : ("Chamada de " + number).c_str());
  g_notification_set_priority(n, G_NOTIFICATION_PRIORITY_HIGH);
  g_notification_set_default_action(n, (std::string("app.") + kShowCallAction).c_str());
  g_application_send_notification(app, kNotificationId, n);
  g_object_unref(n);
}

}  // namespace quolt
