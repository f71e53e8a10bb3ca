#ifndef QUOLT_MY_APPLICATION_H
#define QUOLT_MY_APPLICATION_H

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new(void);

/* Keeps GTK from loading the GL driver at start-up; call before the
 * application runs. */
void my_application_skip_gl_probe(void);

#endif
