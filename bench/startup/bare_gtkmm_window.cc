// The floor to compare with: the smallest gtkmm program that opens an empty
// 430 x 700 window.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "br.com.quolt.bench.bare", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_default_size(430, 700);
  window.set_title("bare");
  return app->run(window);
}
