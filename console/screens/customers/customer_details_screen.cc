/*
 * Lists what is known of one call as label and value rows, each of which can be copied, and lets
 * the agent change the text size. The rows come from customerRows(call), and call is const, so a
 * redraw changes the size of the text and not its content. redraw() rebuilds the whole body from
 * scale_. After construction scale_ changes in setScale() alone, which redraws, updates the shared
 * config and then queues the write to the store.
 */
#include "screens/customers/customer_details_screen.h"

#include <cmath>

#include "ui/clipboard.h"
#include "ui/page_stack.h"
#include "ui/side_page.h"

namespace quolt {

namespace {

// Pango takes absolute sizes in units of 1/1024 pixel; the added 0.5 rounds to the nearest unit,
// so 10.08 px, or 10321.92 units, becomes 10322. set_attributes() replaces the label's earlier
// list, so size, weight and spacing have to go in together.
void setFont(Gtk::Label& label, double px, Pango::Weight weight, double letterSpacing = 0) {
  Pango::AttrList attrs;
  auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(px * PANGO_SCALE + 0.5));
  attrs.insert(size);
  auto bold = Pango::Attribute::create_attr_weight(weight);
  attrs.insert(bold);
  if (letterSpacing > 0) {
    auto spacing =
        Pango::Attribute::create_attr_letter_spacing(static_cast<int>(letterSpacing * PANGO_SCALE));
    attrs.insert(spacing);
  }
  label.set_attributes(attrs);
}

// Waits for the previous write, whether it succeeded or failed, before storing its own value;
// without the catch, one failed write would make the later ones in the chain fail too. It uses the
// config but no member of the page.
Task<void> writeScale(AppConfig& config, double value, Deferred<void> before) {
  try {
    co_await before;
  } catch (...) {
  }
  co_await config.saveDashScale(value);
}

}  // namespace

CustomerDetailsScreen::CustomerDetailsScreen(CurrentCall c, AppConfig& cfg)
    : call(std::move(c)), config(cfg), scale_(textScale(cfg.dashScale)) {
  set_name("details");
  // Nothing has been written yet, so the chain starts out resolved; otherwise the first
  // writeScale() would wait forever.
  lastWrite_.resolve();
  TitleBar* bar = addBackBar(*this, "Dados do cliente");
  auto* smaller = Gtk::make_managed<IconButton>("zoom-out-symbolic", "Diminuir texto", "details.smaller");
  smaller->signal_clicked().connect([this] { setScale(scale_ - kTextScaleStep); });
  percent_ = makeText("", {"q-caption"});
  percent_->set_name("details.scale");
  auto* larger = Gtk::make_managed<IconButton>("zoom-in-symbolic", "Aumentar texto", "details.larger");
  larger->signal_clicked().connect([this] { setScale(scale_ + kTextScaleStep); });
  copyAllButton_ = Gtk::make_managed<IconButton>("edit-copy-symbolic", "Copiar tudo", "details.copyall");
  copyAllButton_->signal_clicked().connect([this] { copyAll(customerRows(call)); });
  bar->addAction(*smaller);
  bar->addAction(*percent_);
  bar->addAction(*larger);
  bar->addAction(*copyAllButton_);
  pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
  show_all_children();
  redraw();
}

void CustomerDetailsScreen::redraw() {
  // Rounded, not truncated: 1.15 * 100 is slightly below 115 in a double and would otherwise read
  // 114%.
  percent_->set_text(std::to_string(std::lround(scale_ * 100)) + "%");
  const LabelledValues rows = customerRows(call);
  copyAllButton_->set_sensitive(!rows.empty());
  for (Gtk::Widget* child : body_.get_children()) discardLater(child);
  if (rows.empty()) {
    auto* none = makeText("Sem dados do cliente", {"q-dim"});
    none->set_name("details.empty");
    none->set_valign(Gtk::ALIGN_CENTER);
    body_.pack_start(*none, Gtk::PACK_EXPAND_WIDGET);
  } else {
    auto* list = Gtk::make_managed<RowList>(true);
    list->set_name("details.rows");
    for (const auto& [label, value] : rows) list->add(*row(label, value));
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->add(*list);
    body_.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  }
  body_.show_all();
}

Gtk::Widget* CustomerDetailsScreen::row(const std::string& label, const std::string& value) {
  // The value is drawn at the base size and its label at 0.72 of it: a scale of 1.5 gives 21 px
  // and 15.12 px.
  const double base = 14 * scale_;
  auto* r = Gtk::make_managed<ListRow>("", "", "details.row." + label);
  r->titleLabel().set_text(Glib::ustring(label).uppercase());
  r->titleLabel().set_name("details.row." + label + ".label");
  r->titleLabel().get_style_context()->add_class("q-primary-text");
  // Spaced letters are measured short of their drawn width, so an ellipsis
  // would cut even a short label; only a long one, which would widen the
  // window, is cut (the row's accessible name and tooltip keep all of it).
  if (label.size() <= 30) r->titleLabel().set_ellipsize(Pango::ELLIPSIZE_NONE);
  r->set_tooltip_text(label);
  setFont(r->titleLabel(), 0.72 * base, Pango::WEIGHT_BOLD, 0.6);
  r->setSubtitle(value, 1000);
  Gtk::Label& text = r->subtitleLabel();
  text.set_name("details.row." + label + ".value");
  text.get_style_context()->remove_class("q-caption");
  text.set_ellipsize(Pango::ELLIPSIZE_NONE);
  text.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  text.set_max_width_chars(1);  // wrap within the width left, never widen the window
  text.set_selectable(true);
  text.set_can_focus(false);  // the row and its copy button take the keyboard
  setFont(text, base, Pango::WEIGHT_SEMIBOLD);
  auto* copyButton =
      Gtk::make_managed<IconButton>("edit-copy-symbolic", "Copiar", "details.row." + label + ".copy");
  setAccessibleName(*copyButton, "Copiar " + label);  // eight of them: each says which
  // label and value are captured by copy, since the vector they come from is local to redraw() and
  // gone by the time of a click.
  copyButton->signal_clicked().connect([this, label, value] { copy(label, value); });
  r->setTrailing(*copyButton);
  r->setOnActivate([this, label, value] { copy(label, value); });
  setAccessibleName(*r, label + ": " + value);
  return r;
}

void CustomerDetailsScreen::copy(const std::string& label, const std::string& value) {
  copyToClipboard(value);
  showNotice(*this, label + " copiado", 1000);
}

void CustomerDetailsScreen::copyAll(const LabelledValues& rows) {
  copyToClipboard(rowsText(rows));
  showNotice(*this, "Todos os dados copiados", 1000);
}

void CustomerDetailsScreen::setScale(double value) {
  const double next = textScale(value);
  // When textScale() turns the request into the size already shown, there is nothing to redraw or
  // store.
  if (next == scale_) return;
  scale_ = next;
  redraw();
  // The console reads the size when this page closes, before the write ends.
  config.dashScale = next;
  lastWrite_ = runToEnd(writeScale(config, next, lastWrite_));
}

}  // namespace quolt
