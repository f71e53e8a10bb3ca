/*
 * Shows the notes kept for one call and lets the agent add or remove them. The constructor builds
 * the widgets once, and the first showing starts a load; later changes go through the coroutines,
 * which update the state and call redraw() to bring the widgets in line with it. Adding and
 * removing don't edit the local list: each reloads it from the server after its request succeeds.
 * The busy flag spans the request and that reload, and the handlers test it before they start
 * another change.
 */
#include "screens/history/callinfo_screen.h"

#include "ui/page_stack.h"
#include "widgets/history_css.h"

namespace quolt {

using namespace json_read;

CallInfoScreen::CallInfoScreen(QuoltApi& a, long long id, std::optional<std::string> p)
    : api(a), callId(id), phone(std::move(p)) {
  installHistoryCss();
  set_name("callinfo");
  refresh_ = addRefreshAction(*addBackBar(*this, "Info da chamada"), "callinfo", [this] {
    if (!loadState_.loading) spawn(load());
  });

  if (phone && !phone->empty()) {
    auto* strip = makeText("Chamada: " + *phone, {"q-dim", "callinfo-strip"});
    strip->set_name("callinfo.phone");
    strip->set_xalign(0);
    pack_start(*strip, Gtk::PACK_SHRINK);
  }

  auto* entry = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  entry->set_margin_start(16);
  entry->set_margin_end(16);
  entry->set_margin_top(12);
  entry->set_margin_bottom(12);
  auto* fields = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  fields->set_homogeneous(true);
  campo_ = Gtk::make_managed<TextField>(
      TextFieldSpec{.label = "Campo", .onSubmit = [this] { valor_->focus(); }, .name = "callinfo.campo"});
  valor_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Valor",
                                                      .onSubmit =
                                                          [this] {
                                                            // Enter in the field doesn't pass through the
                                                            // button, so it needs the same busy test as the
                                                            // click.
                                                            if (!busy_) spawn(add());
                                                          },
                                                      .name = "callinfo.valor"});
  fields->pack_start(*campo_, Gtk::PACK_EXPAND_WIDGET);
  fields->pack_start(*valor_, Gtk::PACK_EXPAND_WIDGET);
  entry->pack_start(*fields, Gtk::PACK_SHRINK);
  addButton_ = Gtk::make_managed<ActionButton>("Adicionar informacao", ButtonStyle::Filled,
                                               "list-add-symbolic", "callinfo.add");
  addButton_->signal_clicked().connect([this] {
    if (!busy_) spawn(add());
  });
  entry->pack_start(*addButton_, Gtk::PACK_SHRINK);
  pack_start(*entry, Gtk::PACK_SHRINK);
  pack_start(*makeDivider(), Gtk::PACK_SHRINK);

  list_ = Gtk::make_managed<RowList>(true);
  list_->set_name("callinfo.list");
  body_ = addLoadStateBody(*this, "callinfo", "Nenhuma informacao adicional.", *makeScrollingList(*list_));

  show_all_children();
  // Comes last because redraw() uses the refresh button, add button, body and list made above. The
  // version counters start unequal (0 and ~0u), so this call already runs drawEntries(), on an
  // empty list.
  redraw();
}

void CallInfoScreen::onShown() {
  if (started_) return;
  started_ = true;
  campo_->focus();
  spawn(load());
}

void CallInfoScreen::toast(const std::string& text) { showNotice(*this, text); }

// The version goes up only when an answer is stored, so a load that brings none leaves the
// existing rows in place.
Task<void> CallInfoScreen::load() {
  return loadState_.run(
      api.getCallInfo(callId),
      [this](std::vector<Json> answer) {
        entries_ = std::move(answer);
        ++entriesVersion_;
      },
      [this] { redraw(); });
}

// Doesn't test busy_ itself; callers must. An empty value is accepted, an empty field name is not.
Task<void> CallInfoScreen::add() {
  const std::string campo = trim(campo_->text()), valor = trim(valor_->text());
  if (campo.empty()) {
    toast("Informe o campo.");
    co_return;
  }
  busy_ = true;
  redraw();
  bool added = false;
  try {
    // A note the agent sent is kept even if the page is left meanwhile.
    co_await runToEnd(api.addCallInfo(callId, campo, valor));
    added = true;
  } catch (const std::exception& e) {
    toast(std::string("Falha ao adicionar: ") + e.what());
  }
  // Inputs are cleared only after success, so a failed request leaves the typed text ready to send
  // again.
  if (added) {
    campo_->setText("");
    valor_->setText("");
    campo_->focus();
    co_await load();
  }
  busy_ = false;
  redraw();
}

// Takes the id of the note, not of the call.
Task<void> CallInfoScreen::remove(long long id) {
  busy_ = true;
  redraw();
  try {
    co_await runToEnd(api.removeCallInfo(id));
    co_await load();
  } catch (const std::exception& e) {
    toast(std::string("Falha ao remover: ") + e.what());
  }
  busy_ = false;
  redraw();
}

void CallInfoScreen::redraw() {
  refresh_->set_sensitive(!loadState_.loading);
  addButton_->setBusy(busy_);
  body_->show(loadState_.loading, loadState_.error, entries_.empty());
  // Rows are rebuilt only for a new answer: after the first one the versions are 1 and 0, then
  // both 1, and a mere busy change keeps the widgets.
  if (drawnVersion_ != entriesVersion_) drawEntries();
  // Runs after drawEntries(), which refills both vectors; they share one index.
  for (size_t i = 0; i < removeButtons_.size(); ++i)
    removeButtons_[i]->set_sensitive(!busy_ && removeIds_[i] != 0);
}

void CallInfoScreen::drawEntries() {
  drawnVersion_ = entriesVersion_;
  list_->clear();
  removeButtons_.clear();
  removeIds_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Json& e = entries_[i];
    // 0 stands for a note with no usable id; its remove button stays disabled.
    const long long id = integer(e, "id", 0);
    const std::string campo = text(e, "campo"), valor = text(e, "valor");
    const std::string name = "callinfo.row." + std::to_string(i);
    auto* row = Gtk::make_managed<ListRow>(campo, valor, name);
    row->titleLabel().set_name(name + ".campo");
    row->subtitleLabel().set_name(name + ".valor");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("document-edit-symbolic", Gtk::ICON_SIZE_BUTTON);
    icon->get_style_context()->add_class("q-primary-icon");
    row->setLeading(*icon);
    auto* del = Gtk::make_managed<IconButton>("edit-delete-symbolic", "Remover", name + ".remove");
    setAccessibleName(*del, "Remover " + campo);
    // The id is captured by value, so the handler doesn't depend on entries_, which a reload
    // replaces.
    del->signal_clicked().connect([this, id] {
      if (!busy_ && id != 0) spawn(remove(id));
    });
    row->setTrailing(*del);
    setAccessibleName(*row, campo + ": " + valor);
    removeButtons_.push_back(del);
    removeIds_.push_back(id);
    row->show();
    list_->append(*row);
  }
}

}  // namespace quolt
