// The console's shell: single instance, the root application, the tray.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/async.h"
#include "core/models.h"
#include "quolt_console.h"

namespace quolt {

class PageStack;

// The root application: page stack with the first page, theme, Esc, tray.
class QuoltApp {
 public:
  QuoltApp(QuoltView* view, AppConfig& config, std::optional<AuthResult> session);
  ~QuoltApp();
  PageStack& stack() { return *stack_; }
  static void onTrayClick(const std::string& key);

 private:
  void mount();
  void initTray();
  void setWindowIcon();
  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self);

  QuoltView* view_;
  AppConfig& config_;
  PageStack* stack_ = nullptr;
  gulong keyHandler_ = 0;
};

// The arguments the entry point received (the console ignores them).
std::vector<std::string>& lastEntryArguments();

}  // namespace quolt
