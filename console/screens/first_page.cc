/*
 * Builds a static, vertically centred page with a logo, a title and a subtitle, all of it in the
 * constructor.
 */
#include "screens/first_page.h"

#include "ui/assets.h"

namespace quolt {

FirstPage::FirstPage(AppConfig& cfg, std::optional<AuthResult> s) : config(cfg), session(std::move(s)) {
  set_name("first_page");
  get_style_context()->add_class("splash");
  set_valign(Gtk::ALIGN_CENTER);
  set_spacing(12);

  auto* logo = Gtk::manage(new Gtk::Image());
  try {
    // The width is fixed at 220 pixels and -1 lets the height follow the image's proportions. A
    // missing or unreadable file throws Glib::Error, and a themed icon takes its place.
    logo->set(Gdk::Pixbuf::create_from_file(assetPath("quolt_logo.png"), 220, -1, true));
  } catch (const Glib::Error&) {
    logo->set_from_icon_name("audio-headset", Gtk::ICON_SIZE_DIALOG);
  }
  auto* title = Gtk::manage(new Gtk::Label("QUOLT CALLCENTER"));
  title->get_style_context()->add_class("title");
  auto* subtitle = Gtk::manage(new Gtk::Label("Console do Agente"));
  pack_start(*logo, Gtk::PACK_SHRINK);
  pack_start(*title, Gtk::PACK_SHRINK);
  pack_start(*subtitle, Gtk::PACK_SHRINK);
}

}  // namespace quolt
