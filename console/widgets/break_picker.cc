/*
 * Shows the breaks whose name or description contains the typed text, or a notice when there are
 * none. Each change of the search field updates `query` and calls redraw(), which rebuilds the
 * rows from the unchanging `breaks` list. A click passes a copy of the break to the handler given
 * to setOnChoose().
 */
#include "widgets/break_picker.h"

namespace quolt {

namespace {

// Case folding that also knows accented letters ("Almoço", "ALMOÇO").
std::string lower(const std::string& text) {
  // Glib's lowercase() needs valid UTF-8, so other text is compared as it stands.
  Glib::ustring u(text);
  return u.validate() ? std::string(u.lowercase()) : text;
}

}  // namespace

// Only case is folded, not accents: "ALMO" finds "Almoço", but "almoco" does not. A missing
// description counts as empty text.
bool breakMatches(const BreakType& b, const std::string& query) {
  std::string q = lower(query);
  return lower(b.name).find(q) != std::string::npos ||
         lower(b.description.value_or("")).find(q) != std::string::npos;
}

BreakPickerBody::BreakPickerBody(std::vector<BreakType> all)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
      breaks(std::move(all)),
      search_(TextFieldSpec{
          .hint = "Pesquisar pausa...", .leadingIcon = "edit-find-symbolic", .name = "break.search"}) {
  set_name("break.picker");
  setAccessibleName(search_.input(), "Pesquisar pausa...");
  search_.signalChanged().connect([this] {
    query = search_.text();
    redraw();
  });
  pack_start(search_, Gtk::PACK_SHRINK);
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_vexpand(true);
  scroller_.add(list_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
  empty_.set_text("Nenhuma pausa encontrada");
  empty_.set_name("break.empty");
  empty_.get_style_context()->add_class("q-caption");
  empty_.set_vexpand(true);
  empty_.set_no_show_all(true);
  pack_start(empty_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
  // Must follow show_all_children(), which would otherwise show the scroller again even with no
  // breaks to list.
  redraw();
}

void BreakPickerBody::redraw() {
  list_.clear();
  int shown = 0;
  for (const BreakType& b : breaks) {
    if (!breakMatches(b, query)) continue;
    auto* row =
        Gtk::make_managed<ListRow>(b.name, b.description.value_or(""), "break." + std::to_string(b.id));
    row->titleLabel().get_style_context()->add_class("q-break-title");
    Gtk::Widget* badge = makeBadge("media-playback-pause-symbolic", "", 36);
    badge->set_hexpand(false);  // keeps its icon's expansion from widening the badge's column
    row->setLeading(*badge);
    // The row holds its own copy of the break. onChoose_ is read at the click, so a handler set
    // after the rows were built still works; with none set, a click does nothing.
    row->setOnActivate([this, b] {
      // Choosing closes the dialog, which may destroy this row and its lambda.
      auto choose = onChoose_;
      BreakType chosen = b;
      if (choose) choose(chosen);
    });
    list_.append(*row);
    row->show();
    ++shown;
  }
  scroller_.set_visible(shown > 0);
  empty_.set_visible(shown == 0);
}

}  // namespace quolt
