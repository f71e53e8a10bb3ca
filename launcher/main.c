#include "my_application.h"

#include <quolt_console.h>

int main(int argc, char** argv) {
  quolt_console_prewarm();
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
