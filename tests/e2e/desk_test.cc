// The agent's desk as an agent on a light or a dark desktop, or on the
// keyboard alone, meets it: every text is readable in both palettes
// (measured on the rendered window), a long notice is shown whole and leaves
// the action bar's buttons visible, and the focus comes back to the control
// that opened a dialog, the menu or a side page.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "campaign_screens_fixture.h"
#include "platform/gtk_services.h"
#include "screens/history/history_screen.h"
#include "screens/signin/config_screen.h"
#include "screens/signin/connect_screen.h"
#include "screens/signin/login_screen.h"
#include "support/gui.h"
#include "ui/color_scheme.h"
#include "ui/page_stack.h"
#include "ui/theme_css.h"

namespace quolt::test {
namespace {

double luminance(const guint8* p) {
  auto ch = [](guint8 v) {
    double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * ch(p[0]) + 0.7152 * ch(p[1]) + 0.0722 * ch(p[2]);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

std::string hexOf(const guint8* p) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p[0], p[1], p[2]);
  return buf;
}

// The part of `w` the window shows: its allocation, cut to every scrolled
// window around it.
std::optional<Gdk::Rectangle> shownRect(Gtk::Widget& w) {
  Gtk::Widget* top = w.get_toplevel();
  int x = 0, y = 0;
  if (!top || !w.get_mapped() || !w.translate_coordinates(*top, 0, 0, x, y)) return std::nullopt;
  Gdk::Rectangle r(x, y, w.get_allocated_width(), w.get_allocated_height());
  for (Gtk::Widget* a = w.get_parent(); a && a != top; a = a->get_parent()) {
    if (!dynamic_cast<Gtk::ScrolledWindow*>(a)) continue;
    int ax = 0, ay = 0;
    a->translate_coordinates(*top, 0, 0, ax, ay);
    bool hit = false;
    r = r.intersect(Gdk::Rectangle(ax, ay, a->get_allocated_width(), a->get_allocated_height()), hit);
    if (!hit) return std::nullopt;
  }
  return r;
}

// A text's contrast as drawn: the background is the commonest colour in its
// box, the text the pixel that stands out most from it (a glyph's solid core).
struct Measured {
  double ratio = 0;
  std::string text, fg, bg;
};

std::optional<Measured> measure(const Glib::RefPtr<Gdk::Pixbuf>& shot, Gtk::Label& label) {
  auto r = shownRect(label);
  if (!shot || !r || r->get_width() < 4 || r->get_height() < 4) return std::nullopt;
  int x0 = std::max(r->get_x(), 0), y0 = std::max(r->get_y(), 0);
  int x1 = std::min(r->get_x() + r->get_width(), shot->get_width());
  int y1 = std::min(r->get_y() + r->get_height(), shot->get_height());
  const int n = shot->get_n_channels(), stride = shot->get_rowstride();
  const guint8* px = shot->get_pixels();
  std::map<uint32_t, int> counts;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const guint8* p = px + y * stride + x * n;
      ++counts[(uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]];
    }
  if (counts.empty()) return std::nullopt;
  uint32_t bgKey = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                     return a.second < b.second;
                   })->first;
  guint8 bg[3] = {guint8(bgKey >> 16), guint8(bgKey >> 8), guint8(bgKey)};
  double bgLum = luminance(bg);
  Measured m;
  m.text = label.get_text();
  m.bg = hexOf(bg);
  m.ratio = 1;
  for (auto& [key, count] : counts) {
    guint8 c[3] = {guint8(key >> 16), guint8(key >> 8), guint8(key)};
    if (double ratio = contrast(luminance(c), bgLum); ratio > m.ratio) {
      m.ratio = ratio;
      m.fg = hexOf(c);
    }
  }
  return m;
}

// Every text on screen under `root` that can be read (not a disabled one).
std::vector<Measured> measureAll(const Glib::RefPtr<Gdk::Pixbuf>& shot, Gtk::Widget& root) {
  std::vector<Measured> out;
  forEachWidget(root, [&](Gtk::Widget& w) {
    auto* l = dynamic_cast<Gtk::Label*>(&w);
    if (!l || !l->get_mapped() || !l->is_sensitive() || l->get_text().empty()) return;
    if (auto m = measure(shot, *l)) out.push_back(*m);
  });
  return out;
}

void setDesktopDark(bool dark) {
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
}

// Two screenshots side by side in one image.
void saveSideBySide(const Glib::RefPtr<Gdk::Pixbuf>& a, const Glib::RefPtr<Gdk::Pixbuf>& b,
                    const std::string& name) {
  if (!a || !b) return;
  auto both = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, a->get_has_alpha(), 8, a->get_width() + b->get_width(),
                                  std::max(a->get_height(), b->get_height()));
  both->fill(0x808080ff);
  a->copy_area(0, 0, a->get_width(), a->get_height(), both, 0, 0);
  b->copy_area(0, 0, b->get_width(), b->get_height(), both, a->get_width(), 0);
  both->save(testOutputDir() + "/" + name + ".png", "png");
}

TEST(Desk, DesktopSchemeChoosesThePalette) {
  struct Case {
    std::optional<unsigned> portal;
    bool gtkDark;
    const char* themeName;
    const char* env;
    bool dark;
  } cases[] = {
      {std::nullopt, false, "Adwaita", "", false},
      {std::nullopt, true, "Adwaita", "", true},
      {std::nullopt, false, "Adwaita-dark", "", true},
      {std::nullopt, false, "Adwaita", "Adwaita:dark", true},
      {1u, false, "Adwaita", "", true},              // the portal's "prefer dark"
      {2u, true, "Adwaita", "Adwaita:dark", false},  // "prefer light" wins over GTK
      {0u, true, "Adwaita", "", true},               // no preference: GTK decides
  };
  for (const Case& c : cases)
    EXPECT_EQ(schemeIsDark(c.portal, c.gtkDark, c.themeName, c.env), c.dark)
        << (c.portal ? int(*c.portal) : -1) << " " << c.gtkDark << " " << c.themeName << " " << c.env;
}

TEST(Desk, EveryTextReadsOnLightAndDarkDesktops) {
  Console c("127.0.105.1");
  c.start();
  c.sim.injectCall({{"agent", "1001"},
                    {"type", "outgoing"},
                    {"campaign_id", 1},
                    {"phone", "11987654321"},
                    {"name", "Concei\u00E7\u00E3o Ara\u00FAjo"}});
  ASSERT_TRUE(c.waitText("home.row.Telefone.value", "11987654321"));
  ASSERT_TRUE(c.waitWidget("home.form.save"));

  std::map<std::string, std::map<bool, double>> table;  // text -> dark -> ratio
  Glib::RefPtr<Gdk::Pixbuf> homeShots[2], pageShots[2];
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark desktop" : "light desktop");
    setDesktopDark(dark);
    ASSERT_TRUE(waitFor([&] { return currentPalette().dark == dark; }));
    ASSERT_TRUE(c.waitStatusColour(currentPalette().success.hex()));
    auto shot = homeShots[dark] = screenshot(**c.window, dark ? "desk_home_dark" : "desk_home_light");
    // The caller row and the status bar by name, then every text on screen.
    for (const char* name :
         {"home.row.Nome.value", "home.row.Nome.label", "home.row.Telefone.value", "home.status"}) {
      auto* l = find<Gtk::Label>(*c.stack, name);
      ASSERT_NE(l, nullptr) << name;
      auto m = measure(shot, *l);
      ASSERT_TRUE(m) << name;
      EXPECT_GE(m->ratio, 4.5) << name << " '" << m->text << "' " << m->fg << " on " << m->bg;
    }
    for (const Measured& m : measureAll(shot, *c.stack)) {
      table[m.text][dark] = m.ratio;
      EXPECT_GE(m.ratio, 4.5) << "'" << m.text << "' " << m.fg << " on " << m.bg;
    }

    // A side page: the call's info.
    ASSERT_TRUE(c.press("home.callinfo"));
    ASSERT_TRUE(c.waitWidget("callinfo.phone"));
    Gtk::Widget* page = c.widget("callinfo");
    ASSERT_NE(page, nullptr);
    pageShots[dark] = screenshot(**c.window, dark ? "desk_callinfo_dark" : "desk_callinfo_light");
    for (const Measured& m : measureAll(pageShots[dark], *page)) {
      table[m.text][dark] = m.ratio;
      EXPECT_GE(m.ratio, 4.5) << "side page: '" << m.text << "' " << m.fg << " on " << m.bg;
    }
    c.stack->maybePop();  // what Esc does in the console's window
    ASSERT_TRUE(waitFor([&] { return c.stack->depth() == 1; }));
  }
  setDesktopDark(false);
  saveSideBySide(homeShots[0], homeShots[1], "desk_home_light_dark");
  saveSideBySide(pageShots[0], pageShots[1], "desk_callinfo_light_dark");
  std::printf("%-40s %7s %7s\n", "text (contrast on the rendered window)", "light", "dark");
  for (auto& [text, byScheme] : table)
    std::printf("%-40.40s %7.2f %7.2f\n", text.c_str(), byScheme.count(false) ? byScheme.at(false) : 0.0,
                byScheme.count(true) ? byScheme.at(true) : 0.0);
}

// Where `w` lies in its window.
Gdk::Rectangle windowRect(Gtk::Widget& w) {
  int x = 0, y = 0;
  w.translate_coordinates(*w.get_toplevel(), 0, 0, x, y);
  return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
}

TEST(Desk, NoticeStaysUpLongerForALongerText) {
  const std::string shortText = "Telefone copiado";
  const std::string longText(150, 'x');
  EXPECT_EQ(noticeDuration(shortText, 4000), 4000);
  EXPECT_EQ(noticeDuration(shortText, 50), 50) << "a short duration asked for stays short";
  EXPECT_EQ(noticeDuration(longText, 4000), 12000);
  EXPECT_EQ(noticeDuration(std::string(1000, 'x'), 4000), 15000) << "at most 15 s";
  EXPECT_EQ(noticeDuration("\u00E7\u00E3o", 4000), 4000) << "characters, not bytes";
}

TEST(Desk, LongNoticeIsShownWholeAboveTheActionBar) {
  Console c("127.0.105.2");
  c.start();
  auto* pause = c.widget("home.pause");
  auto* encerrar = c.widget("home.encerrar");
  ASSERT_TRUE(pause && encerrar);
  const std::string text =
      "Falha ao atualizar: a pasta /opt/quolt-callcenter nao pode ser gravada por este usuario; "
      "pe\u00E7a ao suporte para instalar a nova vers\u00E3o.";
  c.home->toast(text);
  ASSERT_EQ(c.notice(), text);
  Gtk::Label& label = c.stack->noticeLabel();
  ASSERT_TRUE(waitForFrame(**c.window));
  screenshot(**c.window, "desk_long_notice");
  // Whole: wrapped onto several lines, none cut, all of them inside the label.
  EXPECT_FALSE(label.get_layout()->is_ellipsized());
  EXPECT_GT(label.get_layout()->get_line_count(), 1);
  int layoutW = 0, layoutH = 0;
  label.get_layout()->get_pixel_size(layoutW, layoutH);
  EXPECT_LE(layoutH, label.get_allocated_height());
  EXPECT_LE(layoutW, label.get_allocated_width());
  Gdk::Rectangle bar = windowRect(*c.widget("notice.bar"));
  EXPECT_LE(bar.get_x() + bar.get_width(), (*c.window)->get_allocated_width());
  EXPECT_LE(bar.get_y() + bar.get_height(), (*c.window)->get_allocated_height());
  // The action bar's buttons stay in view, above the notice.
  for (Gtk::Widget* button : {pause, encerrar}) {
    Gdk::Rectangle r = windowRect(*button);
    bool overlap = false;
    r.intersect(bar, overlap);
    EXPECT_FALSE(overlap) << button->get_name();
    EXPECT_GE(r.get_y(), 0);
  }
  // Screen readers are told: a notification named by its text.
  auto acc = c.widget("notice.bar")->get_accessible();
  EXPECT_EQ(acc->get_role(), Atk::ROLE_NOTIFICATION);
  EXPECT_EQ(acc->get_name(), text);
}

// The window's focus.
Gtk::Widget* focused(Console& c) { return (*c.window)->get_focus(); }
std::string focusName(Console& c) {
  Gtk::Widget* f = focused(c);
  return f ? std::string(f->get_name()) : "<nothing>";
}

// Focuses `name` and presses Enter on it, as an agent on the keyboard does.
bool activate(Console& c, const std::string& name) {
  Gtk::Widget* w = c.widget(name);
  if (!w) return false;
  w->grab_focus();
  return w->has_focus() && pressKey(**c.window, GDK_KEY_Return);
}

TEST(Desk, FocusComesBackToWhatOpenedADialogTheMenuOrASidePage) {
  Console c("127.0.105.3");
  c.start();
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"phone", "11987654321"}});
  ASSERT_TRUE(c.waitText("home.row.Telefone.value", "11987654321"));

  // A confirmation opens on its safe button and gives the focus back.
  ASSERT_TRUE(activate(c, "home.encerrar"));
  ASSERT_TRUE(c.waitWidget("confirm.cancel"));
  EXPECT_EQ(focusName(c), "confirm.cancel");
  c.stack->maybePop();  // Esc
  ASSERT_TRUE(waitFor([&] { return c.stack->modalCount() == 0; }));
  EXPECT_EQ(focusName(c), "home.encerrar");

  // The pause is busy while its dialog is open; the focus comes back all the same.
  ASSERT_TRUE(activate(c, "home.pause"));
  ASSERT_TRUE(c.waitWidget("break.search"));
  c.stack->maybePop();  // Esc
  ASSERT_TRUE(waitFor([&] { return !c.home->state().busy; }));
  EXPECT_TRUE(waitFor([&] { return focusName(c) == "home.pause"; })) << focusName(c);

  // The menu opens holding the focus on itself: Enter acts on no tile.
  ASSERT_TRUE(activate(c, "home.menu"));
  ASSERT_TRUE(c.waitWidget("home.menu.sheet"));
  Gtk::Widget* f = focused(c);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->get_name(), "home.menu") << "the sheet's card";
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(f), nullptr);
  c.stack->maybePop();  // Esc
  ASSERT_TRUE(waitFor([&] { return c.stack->modalCount() == 0; }));
  ASSERT_NE(focused(c), nullptr);
  EXPECT_NE(dynamic_cast<Gtk::Button*>(focused(c)), nullptr) << "the menu button";
  EXPECT_EQ(focusName(c), "home.menu");

  // A side page gives the focus back when it closes.
  ASSERT_TRUE(activate(c, "home.callinfo"));
  ASSERT_TRUE(c.waitWidget("callinfo.phone"));
  c.stack->maybePop();  // Esc
  ASSERT_TRUE(waitFor([&] { return c.stack->depth() == 1; }));
  EXPECT_EQ(focusName(c), "home.callinfo");

  // A tile of the menu: the page it opens gives the focus back to the menu button.
  ASSERT_TRUE(activate(c, "home.menu"));
  ASSERT_TRUE(c.waitWidget("home.menu.callinfo"));
  ASSERT_TRUE(activate(c, "home.menu.callinfo"));
  ASSERT_TRUE(c.waitWidget("callinfo.phone"));
  c.stack->maybePop();  // Esc
  ASSERT_TRUE(waitFor([&] { return c.stack->depth() == 1; }));
  EXPECT_EQ(focusName(c), "home.menu");
}

// The shortcuts window, when it is open.
Gtk::Window* shortcutsWindow() {
  for (Gtk::Window* w : Gtk::Window::list_toplevels())
    if (w->get_name() == "shortcuts" && w->get_visible()) return w;
  return nullptr;
}

TEST(Desk, EachShortcutDoesWhatItsButtonDoes) {
  Console c("127.0.105.4");
  c.start();
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"phone", "11987654321"}});
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  Gtk::Window& window = **c.window;
  auto ctrl = [&](guint key) { return pressKey(window, key, GDK_CONTROL_MASK); };

  // Typing in a field is typing: letters reach the field, not the console.
  ASSERT_TRUE(c.typeInto(3, "pts", "pts"));
  EXPECT_EQ(c.stack->modalCount(), 0u);

  struct Case {
    const char* what;
    std::function<bool()> keys;
    const char* opens;  // a widget of what the key opens
  } cases[] = {
      {"F10 opens the menu", [&] { return pressKey(window, GDK_KEY_F10); }, "home.menu.sheet"},
      {"Ctrl+T transfers", [&] { return ctrl(GDK_KEY_t); }, "transfer.destination"},
      {"Ctrl+P pauses", [&] { return ctrl(GDK_KEY_p); }, "break.search"},
      {"Ctrl+H opens the history", [&] { return ctrl(GDK_KEY_h); }, "history"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(k.keys());
    EXPECT_TRUE(c.waitWidget(k.opens));
    c.stack->maybePop();  // Esc
    ASSERT_TRUE(waitFor(
        [&] { return c.stack->modalCount() == 0 && c.stack->depth() == 1 && !c.home->state().busy; }));
  }

  // Ctrl+H again while the history still waits for its rows (the console
  // still shows the call): the one page, not a second over it.
  c.answer("GET", "/cchistory", 200, nullptr, 1, true);
  ASSERT_TRUE(ctrl(GDK_KEY_h));
  ASSERT_TRUE(ctrl(GDK_KEY_h));
  EXPECT_EQ(c.stack->depth(), 2u);
  ASSERT_EQ(c.sim.control("POST", "/sim/release", Json::object()).status, 200);
  EXPECT_TRUE(c.waitWidget("history.row.0"));
  c.stack->maybePop();
  ASSERT_TRUE(waitFor([&] { return c.stack->depth() == 1; }));

  // Ctrl+S saves the form: here it stops at the first blank required field.
  ASSERT_TRUE(ctrl(GDK_KEY_s));
  EXPECT_TRUE(waitFor([&] { return c.notice().starts_with("Preencha: "); })) << c.notice();
  // The blank field says so itself and takes the focus; typing clears the mark.
  Gtk::Widget* focus = (*c.window)->get_focus();
  ASSERT_NE(focus, nullptr);
  Gtk::Widget* blank = focus;  // the field, or the part of a drop-down that holds the focus
  while (blank && !std::string(blank->get_name()).starts_with("home.form.field."))
    blank = blank->get_parent();
  ASSERT_NE(blank, nullptr) << focus->get_name();
  EXPECT_TRUE(blank->get_style_context()->has_class("q-field-error"));
  if (auto* combo = dynamic_cast<Gtk::ComboBox*>(blank)) combo->set_active(0);
  if (auto* entry = dynamic_cast<Gtk::Entry*>(blank)) entry->set_text("x");
  EXPECT_FALSE(blank->get_style_context()->has_class("q-field-error"));

  // F1 and Ctrl+? list the keys.
  ASSERT_TRUE(pressKey(window, GDK_KEY_F1));
  ASSERT_TRUE(waitFor([] { return shortcutsWindow() != nullptr; }));
  shortcutsWindow()->hide();
  ASSERT_TRUE(waitFor([] { return shortcutsWindow() == nullptr; }));
  ASSERT_TRUE(pressKey(window, GDK_KEY_question, GDK_CONTROL_MASK));
  ASSERT_TRUE(waitFor([] { return shortcutsWindow() != nullptr; }));
  shortcutsWindow()->hide();
  ASSERT_TRUE(waitFor([] { return shortcutsWindow() == nullptr; }));

  // Ctrl+D hangs up; with no call the key does nothing.
  long seq = c.lastSeq();
  ASSERT_TRUE(ctrl(GDK_KEY_d));
  ASSERT_TRUE(waitFor([&] { return c.widget("home.hangup") == nullptr; }));
  EXPECT_GE(c.count("POST", "/disposition", seq), 1);
  ASSERT_TRUE(ctrl(GDK_KEY_t));
  drainLoop();
  EXPECT_EQ(c.stack->modalCount(), 0u);

  // The main buttons carry mnemonics (Alt and the underlined letter).
  Gtk::Label* pauseLabel = nullptr;
  forEachWidget(*c.widget("home.pause"), [&](Gtk::Widget& w) {
    if (!pauseLabel) pauseLabel = dynamic_cast<Gtk::Label*>(&w);
  });
  ASSERT_NE(pauseLabel, nullptr);
  EXPECT_EQ(pauseLabel->get_mnemonic_keyval(), GDK_KEY_p);
}

TEST(Desk, DurationsRunOnTheirOwnAndNotWhileHidden) {
  Console c("127.0.105.5");
  c.sim.loginAgent("1001");
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  HomeScreen::Options options = Console::fastEccp();
  options.clock = [now] { return *now; };
  c.open(options);
  ASSERT_TRUE(waitFor([&] { return c.channelTip() == "Tempo real (ECCP)"; }));
  auto hms = [&] { return std::string(find<Gtk::Label>(*c.stack, "home.perf.hms")->get_text()); };
  // The server counts the session by its own wall clock, so its first figure
  // is 0 or 1 s, by whether the login and the report fell in the same second.
  int first = -1;
  ASSERT_TRUE(waitFor([&] {
    std::string t = hms();
    if (t == "00:00:00" || t == "00:00:01") first = t.back() - '0';
    return first >= 0;
  })) << hms();

  // "Logado hoje" goes on between the server's figures.
  *now += std::chrono::seconds(75);
  EXPECT_TRUE(c.waitText("home.perf.hms", "00:01:1" + std::to_string(5 + first))) << hms();

  // The pause's duration from when the agent pauses.
  ASSERT_TRUE(c.press("home.pause"));
  ASSERT_TRUE(c.waitWidget("break.3"));
  ASSERT_TRUE(click(*c.widget("break.3")));
  ASSERT_TRUE(c.waitText("home.status", "EM PAUSA"));
  ASSERT_TRUE(c.waitText("home.elapsed", "00:00"));
  *now += std::chrono::seconds(10);
  EXPECT_TRUE(c.waitText("home.elapsed", "00:10")) << c.text("home.elapsed");
  ASSERT_TRUE(c.press("home.pause"));
  ASSERT_TRUE(c.waitText("home.status", "DISPONIVEL"));
  ASSERT_TRUE(waitFor([&] { return !c.widget("home.elapsed"); }));

  // A call's duration from when it shows; a screen reader is told at once
  // that the clock now counts a call.
  AtkObject* clock = findByName(*c.stack, "home.elapsed", false)->get_parent()->get_accessible()->gobj();
  int told = 0;
  gulong handler =
      g_signal_connect_swapped(clock, "notify::accessible-name", G_CALLBACK(+[](int* n) { ++*n; }), &told);
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"phone", "11987654321"}});
  ASSERT_TRUE(c.waitText("home.elapsed", "00:00"));
  EXPECT_EQ(told, 1);
  *now += std::chrono::seconds(65);
  EXPECT_TRUE(c.waitText("home.elapsed", "01:05")) << c.text("home.elapsed");
  // A screen reader sees one label, named with the current value when it
  // asks, and is not told of every tick.
  EXPECT_STREQ(atk_object_get_name(clock), "Dura\u00E7\u00E3o da chamada 01:05");
  EXPECT_EQ(atk_object_get_role(clock), ATK_ROLE_LABEL);
  EXPECT_EQ(atk_object_get_n_accessible_children(clock), 0);
  told = 0;
  for (int s = 6; s <= 9; ++s) {
    *now += std::chrono::seconds(1);
    EXPECT_TRUE(c.waitText("home.elapsed", "01:0" + std::to_string(s))) << c.text("home.elapsed");
  }
  g_signal_handler_disconnect(clock, handler);
  EXPECT_EQ(told, 0) << "readers are told at most once a minute";
  EXPECT_STREQ(atk_object_get_name(clock), "Dura\u00E7\u00E3o da chamada 01:09");

  // Hidden, nothing ticks; shown again, the clock runs and the text is right.
  (*c.window)->hide();
  ASSERT_TRUE(waitFor([&] { return !c.home->clockRuns(); }));
  *now += std::chrono::seconds(3600);
  (*c.window)->show();
  ASSERT_TRUE(waitFor([&] { return c.home->clockRuns(); }));
  EXPECT_TRUE(c.waitText("home.elapsed", "01:01:09")) << c.text("home.elapsed");
}

// Words GTK and icon themes put into accessible names on their own.
bool looksEnglish(const std::string& name) {
  static const std::vector<std::string> words = {
      "Back", "Pause", "Play", "Information", "Close", "Search", "Clear", "Open", "Save", "Add", "Remove",
      "Delete", "Copy", "Paste", "Cancel", "Help", "About", "Next", "Previous", "Forward", "Refresh", "Stop",
      "Find", "Warning", "Error", "Question", "Undo", "Redo", "Show", "Hide", "Apply", "Properties",
      "Preferences", "Quit", "Print", "New", "Today", "Volume", "Edit", "Select", "Previous Month",
      "Next Month",
      // A calendar's words.
      "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
      "November", "December", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Hour", "Minute", "Month",
      // GTK's own windows.
      "Shortcuts", "Results"};
  // An icon's own name ("edit-find-symbolic"): dashes, no spaces, no digits.
  if (name.find("-symbolic") != std::string::npos ||
      (name.find("-") != std::string::npos && name.find(' ') == std::string::npos &&
       name.find_first_of("0123456789") == std::string::npos))
    return true;
  for (const std::string& w : words) {
    size_t at = name.find(w);
    while (at != std::string::npos) {
      bool start = at == 0 || !std::isalpha(static_cast<unsigned char>(name[at - 1]));
      size_t end = at + w.size();
      bool stop = end == name.size() || !std::isalpha(static_cast<unsigned char>(name[end]));
      if (start && stop) return true;
      at = name.find(w, at + 1);
    }
  }
  return false;
}

// What a screen reader finds wrong on screen: a control it can reach with
// Tab but cannot name, or (unless `english` is allowed) a name in English.
void sweep(AtkObject* obj, const std::string& screen, std::vector<std::string>& faults, bool english) {
  AtkStateSet* states = atk_object_ref_state_set(obj);
  bool showing = atk_state_set_contains_state(states, ATK_STATE_SHOWING);
  bool focusable = atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE);
  g_object_unref(states);
  if (!showing) return;
  const char* raw = atk_object_get_name(obj);
  std::string name = raw ? raw : "";
  AtkRole role = atk_object_get_role(obj);
  std::string widget = "?";
  if (GTK_IS_ACCESSIBLE(obj))
    if (GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(obj))) widget = gtk_widget_get_name(w);
  // Containers that scroll or hold the rows are not controls of their own.
  static const AtkRole containers[] = {ATK_ROLE_SCROLL_PANE, ATK_ROLE_VIEWPORT, ATK_ROLE_LIST_BOX,
                                       ATK_ROLE_LIST,        ATK_ROLE_PANEL,    ATK_ROLE_FILLER};
  bool container = std::find(std::begin(containers), std::end(containers), role) != std::end(containers);
  // A field is named by the label tied to it (the relation screen readers read).
  AtkRelationSet* relations = atk_object_ref_relation_set(obj);
  bool labelled = relations && atk_relation_set_contains(relations, ATK_RELATION_LABELLED_BY);
  if (relations) g_object_unref(relations);
  if (focusable && name.empty() && !labelled && !container)
    faults.push_back(screen + ": unnamed " + atk_role_get_name(role) + " (" + widget + ")");
  if (!english && looksEnglish(name))
    faults.push_back(screen + ": English name '" + name + "' on " + atk_role_get_name(role) + " (" + widget +
                     ")");
  for (int i = 0; i < atk_object_get_n_accessible_children(obj); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(obj, i);
    if (!child) continue;
    sweep(child, screen, faults, english);
    g_object_unref(child);
  }
}

// Closes every dialog, sheet and side page, back to the console alone.
bool backToConsole(Console& c) {
  if (Gtk::Window* keys = shortcutsWindow()) keys->hide();
  for (int i = 0; i < 8 && (c.stack->modalCount() > 0 || c.stack->depth() > 1); ++i) {
    size_t layers = c.stack->modalCount() + c.stack->depth();
    if (c.stack->modalCount() == 0 && !c.stack->top()->canPop())
      c.stack->pop();
    else
      c.stack->maybePop();  // Esc
    if (!waitFor([&] { return c.stack->modalCount() + c.stack->depth() < layers; })) return false;
  }
  return waitFor([&] { return shortcutsWindow() == nullptr && !c.home->state().busy; });
}

// The first recording that can be played on the history page.
std::string firstRecording(Console& c) {
  std::string found;
  forEachWidget(*c.stack, [&](Gtk::Widget& w) {
    std::string name = w.get_name();
    if (found.empty() && name.starts_with("history.row.") && name.ends_with(".play") && w.is_sensitive())
      found = name;
  });
  return found;
}

// A screen the sweep reads: how the agent gets there from the console at
// rest, true once it shows.
struct Stop {
  const char* screen;
  std::function<bool(Console&)> open;
  bool english = false;  // the toolkit's pickers keep their English texts
};

// Opens `tile` from the menu, then waits for `shows`.
Stop tileStop(const char* screen, const char* tile, const char* shows) {
  return {screen, [=](Console& c) { return c.tile(tile) && c.waitWidget(shows); }};
}
// Presses `button` on the console, then waits for `shows`.
Stop buttonStop(const char* screen, const char* button, const char* shows) {
  return {screen, [=](Console& c) { return activate(c, button) && c.waitWidget(shows); }};
}
// `first`, then `button` on what it opened, then waits for `shows`.
Stop thenStop(const char* screen, const Stop& first, const char* button, const char* shows) {
  return {screen, [=](Console& c) { return first.open(c) && c.press(button) && c.waitWidget(shows); }};
}
// A picker `button` opens from `first`; its texts are the toolkit's English.
Stop pickerStop(const char* screen, const Stop& first, const char* button, const char* shows) {
  Stop stop = thenStop(screen, first, button, shows);
  stop.english = true;
  return stop;
}
// Pushes the page `make` builds, then waits for `shows`.
Stop pageStop(const char* screen, std::function<std::unique_ptr<Page>(Console&)> make, const char* shows) {
  return {screen, [=](Console& c) {
            (void)c.stack->push(make(c));
            return c.waitWidget(shows);
          }};
}

// The history page with the simulator's five odd rows: recordings, fields,
// and rows with neither.
bool oddHistory(Console& c, const Stop& history) {
  auto* filter = history.open(c) ? find<Gtk::Entry>(*c.stack, "history.filter") : nullptr;
  auto* page = dynamic_cast<HistoryScreen*>(c.stack->top());
  if (!filter || !page) return false;
  filter->set_text("483000000");
  filter->activate();
  return waitFor([&] { return !page->loading() && page->rows().size() == 5; });
}

TEST(Desk, ScreenReaderFindsEveryControlNamedInPortuguese) {
  Console c("127.0.105.6");
  platformServices().media = makeMediaService({.audioOutput = "null"});
  c.start();
  AuthResult session = await(c.sim.api.authLogin("maria", "maria123"));

  const Stop idle[] = {
      {"home, waiting", [](Console&) { return true; }},
      buttonStop("pause picker", "home.pause", "break.3"),
      buttonStop("menu", "home.menu", "home.menu.sheet"),
      tileStop("campaign choice", "home.menu.whatsapp", "choice.0"),
      {"shortcuts",
       [](Console& c) {
         return pressKey(**c.window, GDK_KEY_F1) && waitFor([] { return shortcutsWindow() != nullptr; });
       }},
      pageStop(
          "login", [](Console& c) { return std::make_unique<LoginScreen>(c.sim.config, c.sim.api); },
          "login.submit"),
      pageStop(
          "config", [](Console& c) { return std::make_unique<ConfigScreen>(c.sim.config, c.sim.api, false); },
          "config.save"),
      pageStop(
          "connect",
          [&](Console& c) { return std::make_unique<ConnectScreen>(c.sim.config, c.sim.api, session); },
          "connect.submit"),
  };
  const Stop schedule = buttonStop("schedule", "home.schedule", "schedule.submit");
  const Stop report = tileStop("agent report", "home.menu.report", "report.tile.total");
  const Stop campaigns = tileStop("campaigns", "home.menu.campaigns", "campaigns.row.1");
  const Stop campaign = thenStop("campaign edit", campaigns, "campaigns.row.1", "campaign.save");
  const Stop history = tileStop("history", "home.menu.history", "history.row.0");
  const Stop onCall[] = {
      {"home, on a call", [](Console&) { return true; }},
      buttonStop("transfer", "home.transfer", "transfer.destination"),
      buttonStop("confirmation", "home.encerrar", "confirm.cancel"),
      buttonStop("call info", "home.callinfo", "callinfo.phone"),
      buttonStop("customer details", "home.customer", "details.copyall"),
      schedule,
      pickerStop("date picker", schedule, "schedule.date.pick", "picker.ok"),
      pickerStop("time picker", schedule, "schedule.time.pick", "picker.hour"),
      buttonStop("add contact", "home.newcall", "contact.add"),
      history,
      {"recording player",
       [&](Console& c) {
         std::string play = oddHistory(c, history) ? firstRecording(c) : "";
         return !play.empty() && c.press(play) && c.waitWidget("player.slider", 20s);
       }},
      {"fields sheet",
       [&](Console& c) {
         return oddHistory(c, history) && c.press("history.row.0") && c.waitWidget("fields.copyall");
       }},
      report,
      pickerStop("date range picker", report, "report.range", "picker.ok"),
      tileStop("do-not-call", "home.menu.dnc", "dnc.block"),
      tileStop("DID", "home.menu.did", "did.save"),
      campaigns,
      campaign,
      pickerStop("campaign time picker", campaign, "campaign.start_time", "picker.hour"),
      pickerStop("campaign date picker", campaign, "campaign.start_date", "picker.ok"),
      tileStop("WhatsApp", "home.menu.whatsapp", "whatsapp.send"),
      tileStop("customer registration", "home.menu.register", "register.kind"),
  };

  std::vector<std::string> faults;
  auto visit = [&](const Stop& stop) {
    SCOPED_TRACE(stop.screen);
    bool opened = stop.open(c);
    EXPECT_TRUE(opened) << "did not open";
    if (opened) {
      drainLoop();
      Gtk::Window* keys = shortcutsWindow();
      Gtk::Window& window = keys ? *keys : **c.window;
      EXPECT_TRUE(waitForFrame(window));
      sweep(window.get_accessible()->gobj(), stop.screen, faults, stop.english);
    }
    EXPECT_TRUE(backToConsole(c));
  };
  for (const Stop& stop : idle) visit(stop);
  c.sim.injectCall({{"agent", "1001"},
                    {"type", "outgoing"},
                    {"campaign_id", 1},
                    {"phone", "11987654321"},
                    {"name", "Concei\u00E7\u00E3o Ara\u00FAjo"},
                    {"duration_ms", 0}});
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  for (const Stop& stop : onCall) visit(stop);
  EXPECT_THAT(faults, testing::IsEmpty());
  c.window.reset();  // players go before the media service
  drainLoop();
  platformServices().media.reset();
}

// A screen reader opens a list row by its action, as a click or Enter does.
TEST(Desk, ScreenReaderOpensACampaignByItsRowsAction) {
  Console c("127.0.105.8");
  c.start();
  ASSERT_TRUE(c.tile("home.menu.campaigns"));
  ASSERT_TRUE(c.waitWidget("campaigns.row.1"));
  AtkObject* row = c.widget("campaigns.row.1")->get_accessible()->gobj();
  ASSERT_TRUE(ATK_IS_ACTION(row)) << G_OBJECT_TYPE_NAME(row);
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(row)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(row), 0), "activate");
  EXPECT_EQ(atk_object_get_role(row), ATK_ROLE_LIST_ITEM);
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(row), 0));
  EXPECT_TRUE(c.waitWidget("campaign.save"));
  EXPECT_EQ(c.text("campaign.title"), "Vendas Fibra Empresas");
}

TEST(Desk, WideWindowKeepsAReadableColumnNarrowOneTheWholeWidth) {
  Console c("127.0.105.7");
  c.start();
  c.sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}, {"phone", "11987654321"}});
  ASSERT_TRUE(c.waitWidget("home.form.save"));
  for (int width : {1280, 430}) {
    SCOPED_TRACE(width);
    (*c.window)->resize(width, 800);
    ASSERT_TRUE(waitFor([&] { return (*c.window)->get_allocated_width() == width; }));
    ASSERT_TRUE(waitForFrame(**c.window));
    for (const char* name : {"home.call", "home.form", "home.actionbar"}) {
      Gdk::Rectangle r = windowRect(*c.widget(name));
      int left = r.get_x(), right = width - r.get_x() - r.get_width();
      if (width > 800) {
        EXPECT_LE(r.get_width(), 720) << name;
        EXPECT_NEAR(left, right, 2) << name << " centred";
      } else {
        EXPECT_LE(left + right, 40) << name << " uses the width";
      }
    }
  }
  screenshot(**c.window, "desk_narrow");
}

}  // namespace
}  // namespace quolt::test
