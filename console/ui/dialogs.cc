/*
 * Builds modal cards from GTK widgets and shows them as layers of a PageStack. Dialog::open does
 * the assembly: title, body slot, button row, then the modal layer itself. The other functions
 * prepare a body and a DialogSpec and pass through it, so layout and closing rules live in one
 * place. A button closes the layer through the stack with its own value, while a chosen row closes
 * it through the handle. Either way the outcome reaches the caller as a Deferred or through the
 * returned Dialog.
 */
#include "ui/dialogs.h"

#include <algorithm>

namespace quolt {

namespace {

constexpr int kMargin = 16;

// Natural width is held to 280-400 unless a fixed one is given. A natural 520 in an area 1000 wide
// becomes 400, placed at x = (1000 - 400) / 2 = 300.
Gdk::Rectangle centred(Gtk::Widget& card, const Gdk::Rectangle& area, int fixedW, int fixedH) {
  int minW = 0, natW = 0;
  card.get_preferred_width(minW, natW);
  int width = fixedW > 0 ? fixedW : std::clamp(natW, 280, 400);
  // The card's minimum is applied last and so wins over the margins: an area 300 wide leaves 268,
  // but a card that needs 290 gets 290.
  width = std::max(std::min(width, area.get_width() - 2 * kMargin), minW);
  int minH = 0, natH = 0;
  // Width must be settled first, because wrapped text grows taller as the card narrows.
  card.get_preferred_height_for_width(width, minH, natH);
  int height = fixedH > 0 ? fixedH : natH;
  height = std::max(std::min(height, area.get_height() - 2 * kMargin), minH);
  return Gdk::Rectangle((area.get_width() - width) / 2, (area.get_height() - height) / 2, width, height);
}

}  // namespace

Dialog Dialog::open(PageStack& stack, DialogSpec spec) {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  card->get_style_context()->add_class("q-dialog");
  card->set_name(spec.name.empty() ? "dialog" : spec.name);
  if (auto acc = card->get_accessible()) {
    acc->set_role(Atk::ROLE_DIALOG);
    if (!spec.title.empty()) acc->set_name(spec.title);
  }

  if (!spec.title.empty()) {
    auto* title = Gtk::make_managed<Gtk::Label>(spec.title);
    title->get_style_context()->add_class("q-dialog-title");
    title->set_xalign(0);
    title->set_line_wrap(true);
    title->set_max_width_chars(30);
    card->pack_start(*title, Gtk::PACK_SHRINK);
    title->show();
  }

  auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  // One given dimension is enough to do without the scroller; centred still measures the other.
  bool fixed = spec.width > 0 || spec.height > 0;
  if (fixed) {
    card->pack_start(*slot, Gtk::PACK_EXPAND_WIDGET);
  } else {
    // Tall content scrolls instead of pushing the buttons off the window.
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The scroller asks for the full height of its content, so it scrolls only once centred has
    // capped the card.
    scroller->set_propagate_natural_height(true);
    scroller->set_propagate_natural_width(true);
    scroller->add(*slot);
    card->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    scroller->show();
  }
  slot->show();

  Dialog d;
  d.s_ = std::make_shared<State>();
  d.s_->stack = &stack;
  d.s_->bodySlot = slot;

  // Buttons are remembered with their values because their click handlers need the layer, which
  // exists only after openModal.
  std::vector<std::pair<ActionButton*, std::any>> buttons;
  if (!spec.buttons.empty()) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->set_halign(Gtk::ALIGN_END);
    for (auto& b : spec.buttons) {
      auto* button = Gtk::make_managed<ActionButton>(b.label, b.style, "", b.name);
      row->pack_start(*button, Gtk::PACK_SHRINK);
      button->show();
      buttons.emplace_back(button, b.value);
    }
    card->pack_end(*row, Gtk::PACK_SHRINK);
    row->show();
  }

  if (spec.body) {
    slot->pack_start(*spec.body, Gtk::PACK_EXPAND_WIDGET);
    spec.body->show();
    d.s_->body = spec.body;
  }
  int w = spec.width, h = spec.height;
  // The first button is the safe one ("Cancelar", "Agora não"): it takes the
  // focus when there is no field to type in.
  Gtk::Widget* safe = buttons.empty() ? nullptr : buttons.front().first;
  d.s_->layer = stack.openModal(
      *card, spec.dismissible, [card, w, h](const Gdk::Rectangle& area) { return centred(*card, area, w, h); },
      safe);
  // The stack holds the layer while it is open; the handle may be gone.
  std::weak_ptr<ModalLayer> weak = d.s_->layer;
  for (auto& [button, value] : buttons)
    button->signal_clicked().connect([weak, &stack, value] {
      // A failed lock means the layer is gone; the open test covers one that is still referenced
      // but already closed, so a second click does nothing.
      if (auto layer = weak.lock(); layer && layer->open) stack.closeModal(layer, value);
    });
  return d;
}

Gtk::Label* dialogText(const std::string& text) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  l->set_line_wrap(true);
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Caps the natural width, so a long text wraps instead of asking for one very wide line.
  l->set_max_width_chars(40);
  l->show();
  return l;
}

Deferred<std::optional<size_t>> showChoice(PageStack& stack, const std::string& title,
                                           const std::vector<std::string>& options) {
  auto* list = Gtk::make_managed<RowList>(false);
  std::vector<ListRow*> rows;
  for (size_t i = 0; i < options.size(); ++i) {
    auto* row = Gtk::make_managed<ListRow>(options[i], "", "choice." + std::to_string(i));
    list->append(*row);
    row->show();
    rows.push_back(row);
  }
  list->show();
  Dialog d = Dialog::open(stack, DialogSpec{.title = title, .body = list, .name = "choice"});
  // Wired after opening, since each handler carries a copy of the handle. The index stays a
  // size_t, the type resultAs asks for below.
  for (size_t i = 0; i < rows.size(); ++i) rows[i]->setOnActivate([d, i] { d.close(i); });
  return d.resultAs<size_t>();
}

Deferred<bool> confirm(PageStack& stack, ConfirmSpec spec) {
  Deferred<bool> out;
  Dialog d = Dialog::open(
      stack,
      DialogSpec{.title = spec.title,
                 .body = dialogText(spec.text),
                 .buttons = {{spec.cancelLabel, false, ButtonStyle::Text, "confirm.cancel"},
                             {spec.confirmLabel, true,
                              spec.destructive ? ButtonStyle::Danger : ButtonStyle::Filled, "confirm.ok"}},
                 .name = "confirm"});
  d.onClosed([out](const std::any& v) {
    // The pointer form of any_cast gives null for an empty value instead of throwing, so a
    // dismissal resolves to false just as the cancel button does.
    auto* yes = std::any_cast<bool>(&v);
    out.resolve(yes && *yes);
  });
  return out;
}

Dialog showProgress(PageStack& stack, const std::string& text) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  row->pack_start(*makeSpinner(22), Gtk::PACK_SHRINK);
  auto* label = dialogText(text);
  label->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  row->show();
  return Dialog::open(stack, DialogSpec{.body = row, .dismissible = false, .name = "progress"});
}

}  // namespace quolt
