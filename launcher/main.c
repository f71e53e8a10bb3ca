/*
 * Answers help and version requests straight away; otherwise starts loading the console library in
 * the background and runs the GTK application, whose activation waits for that load.
 */
#include <stdio.h>
#include <string.h>

#include "console_loader.h"
#include "malloc_arenas.h"
#include "my_application.h"

static const char help_text[] =
    "Usage: quolt-callcenter [--help | --version]\n"
    "\n"
    "QUOLT CALLCENTER, the call-centre agent's desktop console.\n"
    "\n"
    "Without options it opens the console; when this user already has one\n"
    "running, that window is brought forward instead and this start ends.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Files:\n"
    "  /etc/quolt-callcenter/defaults.conf  administrator presets taken at the\n"
    "                                       first start (QUOLT_DEFAULTS_FILE\n"
    "                                       names another file)\n"
    "  ~/.config/quolt_pabx_desktop/eccp.conf  the user's ECCP account\n"
    "\n"
    "Environment:\n"
    "  QUOLT_UPDATE_HOST   the update host (https://host[:port])\n"
    "  QUOLT_ECCP_USER, QUOLT_ECCP_PASSWORD  the ECCP account\n";

/* Answered before the toolkit starts: no display needed, no console woken. */
static int informational_option(int argc, char** argv) {
  /* The first match wins, so "--version --help" prints only the version; unrecognised arguments
     are skipped here and later reach the console. */
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(help_text, stdout);
      return 1;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("quolt-callcenter %s (build %s)\n", QUOLT_VERSION, QUOLT_BUILD);
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  quolt_limit_malloc_arenas();
  /* Output is buffered, so a failed write, to a full disk for example, may only show at the flush;
     it then exits with 1. */
  if (informational_option(argc, argv)) return fflush(stdout) == 0 ? 0 : 1;
  /* Changes the environment, so it comes before the loading thread exists. */
  my_application_skip_gl_probe();
  g_autoptr(MyApplication) app = my_application_new();
  quolt_console_load_start();
  /* Yields 1 when registration or the console load fails. */
  return g_application_run(G_APPLICATION(app), argc, argv);
}
