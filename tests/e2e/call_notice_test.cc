// The desktop notification for a new call the window could not be brought
// forward for, through a stand-in notification server on the private session
// bus (GNotification's freedesktop backend).
#include "screens/home/call_notice.h"

#include <gio/gio.h>

#include "home_fixture.h"
#include "ui/page_stack.h"

namespace quolt::test {
namespace {

using namespace std::chrono_literals;

const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

// The actions arrive as one flat list in which each key is followed by its label, so actions[0] is
// the first action's key.
struct Shown {
  std::string summary, body;
  std::vector<std::string> actions;
};

// Records what is shown; invoke() clicks a notification's action.
class NotificationServer {
 public:
  NotificationServer() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationServer::call, nullptr, nullptr, {}};
    // The object is registered before the name is claimed, so a client that sees the name finds
    // the methods already there.
    reg_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0],
                                             &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<NotificationServer*>(self)->owned = true;
        },
        nullptr, this, nullptr);
    // The name is granted through a callback on the main loop, so the constructor runs the loop
    // for up to five seconds. On a timeout owned stays false, which the test asserts on.
    runUntil([&] { return owned; }, 5s);
  }
  ~NotificationServer() {
    // Both registrations hold a bare pointer to this object, so they have to end before it does.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, reg_);
    g_object_unref(bus_);
  }
  // Carries lastId, so the click lands on the newest notification. With no destination named, the
  // signal is broadcast to whoever listens.
  void invoke(const std::string& action) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", lastId, action.c_str()), nullptr);
  }

  bool owned = false;
  std::vector<Shown> shown;
  guint32 lastId = 0;

 private:
  static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    std::string m = method;
    if (m == "Notify") {
      const char *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      // The "&s" strings are borrowed from params and are copied into Shown. The iterator is
      // allocated for the caller and must be freed; the null places skip arguments the test does
      // not need.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body, &actions,
                    nullptr, nullptr);
      Shown s{summary, body, {}};
      const char* a = nullptr;
      while (g_variant_iter_next(actions, "&s", &a)) s.actions.push_back(a);
      g_variant_iter_free(actions);
      self->shown.push_back(s);
      // Incremented before use, so the first notification gets 1 and zero still means that none
      // was shown.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", ++self->lastId));
    } else if (m == "GetCapabilities") {
      const char* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else {
      // CloseNotification returns nothing but still needs a reply, or its caller would wait until
      // the call timed out.
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }
  GDBusConnection* bus_;
  guint reg_ = 0, owner_ = 0;
};

TEST(CallNotice, AWindowLeftBehindGetsANotificationThatBringsItForward) {
  initGtk();
  // Has to be set before GIO chooses its notification backend, or the messages might not go to
  // this server.
  g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
  NotificationServer server;
  ASSERT_TRUE(server.owned);
  GApplication* app = g_application_new("br.com.quolt.quolt_pabx_desktop", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  g_application_set_default(app);
  // Counts requests to show the window, which is how the click is verified at the end.
  auto wm = std::make_shared<CountingWindowManager>();
  platformServices().windowManager = wm;

  auto* stack = Gtk::make_managed<PageStack>();
  auto window = std::make_unique<TestWindow>(*stack);
  stack->replace(std::make_unique<Page>());
  Page& page = *stack->top();
  // Brought forward: nothing is sent.
  detail::bringToFront(**window);
  ASSERT_TRUE(waitFor([&] { return (**window).is_active(); }));
  auto quiet = notifyIfNotShown(
      page, [] { return std::optional<std::string>("11 4000-1234"); }, 10ms);
  // The task runs to its end and the loop is then drained, so a notification sent by mistake would
  // have a chance to arrive before the check for none.
  runTask(quiet, 5s);
  drainLoop();
  EXPECT_TRUE(server.shown.empty());

  // Left behind (another window has the focus, or none): notified.
  (*window)->hide();
  ASSERT_TRUE(waitFor([&] { return !(**window).is_active(); }));

  page.spawn(notifyIfNotShown(
      page, [] { return std::optional<std::string>("11 4000-1234"); }, 10ms));
  ASSERT_TRUE(waitFor([&] { return !server.shown.empty(); }, 10s));
  EXPECT_EQ(server.shown[0].summary, "Nova chamada");
  EXPECT_EQ(server.shown[0].body, "Chamada de 11 4000-1234");
  ASSERT_FALSE(server.shown[0].actions.empty());
  // "default" is the key the freedesktop protocol uses for a click on the notification itself.
  EXPECT_EQ(server.shown[0].actions[0], "default");

  server.invoke("default");
  EXPECT_TRUE(waitFor([&] { return wm->shows == 1; }, 10s))
      << "activating it did not bring the console forward";

  // The window goes and the loop is drained while the window manager and the application still
  // exist, so pending work does not outlive them.
  window.reset();
  drainLoop();
  platformServices().windowManager.reset();
  g_application_set_default(nullptr);
  g_object_unref(app);
}

}  // namespace
}  // namespace quolt::test
