/*
 * Fetches the blocked numbers, keeps the active ones in `entries` and builds one row for each.
 * Blocking and removing follow the same path: set `busy`, send the request, announce the result,
 * reload the list from the server, then clear `busy`. The click and submit handlers test `busy`
 * before they start either coroutine, so one change runs at a time from the page. drawList()
 * rebuilds the rows, while redraw() only updates the state of widgets that already exist.
 */
#include "screens/lists/dnc_screen.h"

#include "ui/page_stack.h"

namespace quolt {

// Filters on status and copies three fields per record. A record with no status falls back to "A"
// and is kept, "a" passes too, and another value such as "I" is dropped. A missing id becomes 0,
// which later disables removal for that row.
std::vector<DncScreen::Entry> DncScreen::shownEntries(const std::vector<Json>& list) {
  std::vector<Entry> out;
  for (const Json& e : list) {
    std::string status = json_read::text(e, "status", "A");
    if (status != "A" && status != "a") continue;
    out.push_back(
        {json_read::integer(e, "id", 0), json_read::text(e, "caller_id"), json_read::text(e, "date_income")});
  }
  return out;
}

DncScreen::DncScreen(QuoltApi& a, std::optional<std::string> phone, std::optional<long long> call)
    : api(a), callId(call) {
  set_name("dnc");
  refresh_ = addRefreshAction(*addBackBar(*this, "Nao Perturbe (DNC)"), "dnc", [this] { spawn(load()); });

  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  top->set_margin_start(16);
  top->set_margin_end(16);
  top->set_margin_top(12);
  top->set_margin_bottom(12);
  number_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Numero a bloquear",
                                                       .hint = "5511999998888",
                                                       .leadingIcon = "action-unavailable-symbolic",
                                                       .kind = InputKind::Phone,
                                                       .onSubmit =
                                                           [this] {
                                                             // Enter in the field bypasses the button, so it
                                                             // needs its own busy test.
                                                             if (!busy) spawn(block());
                                                           },
                                                       .name = "dnc.number",
                                                       .text = phone.value_or("")});
  top->pack_start(*number_, Gtk::PACK_EXPAND_WIDGET);
  block_ = Gtk::make_managed<ActionButton>("Bloquear", ButtonStyle::Danger, "action-unavailable-symbolic",
                                           "dnc.block");
  block_->set_valign(Gtk::ALIGN_END);
  block_->signal_clicked().connect([this] {
    if (!busy) spawn(block());
  });
  top->pack_start(*block_, Gtk::PACK_SHRINK);
  pack_start(*top, Gtk::PACK_SHRINK);
  pack_start(*makeDivider(), Gtk::PACK_SHRINK);

  list_ = Gtk::make_managed<RowList>(true);
  list_->set_name("dnc.list");
  view_ = addLoadStateBody(*this, "dnc", "Nenhum numero bloqueado.", *makeScrollingList(*list_));
  show_all_children();
  // Runs last because redraw() dereferences the refresh button, the block button and the view,
  // which must all exist by now.
  redraw();
}

void DncScreen::onShown() { spawn(load()); }

Task<void> DncScreen::load() {
  return loadState.run(
      api.getDnc(),
      [this](std::vector<Json> list) {
        // The rows are rebuilt from `entries`, so it has to be replaced before drawList() runs.
        entries = shownEntries(list);
        drawList();
      },
      [this] { redraw(); });
}

Task<void> DncScreen::block() {
  // Copied before the request starts, so later typing cannot change the number being blocked.
  const std::string number = trim(number_->text());
  if (number.empty()) {
    showNotice(*this, "Informe o numero.");
    co_return;
  }
  busy = true;
  redraw();
  try {
    co_await runToEnd(api.blockDnc(number, callId));
    showNotice(*this, "Numero bloqueado (Nao Perturbe).");
    // The reload runs while `busy` is still set, so another change cannot start from the page
    // until the list has been read again.
    co_await load();
  } catch (const std::exception& e) {
    showNotice(*this, std::string("Falha ao bloquear: ") + e.what());
  }
  busy = false;
  redraw();
}

// `number` is taken by value because the coroutine outlives the click, and the reload replaces the
// entry it came from.
Task<void> DncScreen::remove(long long id, std::string number) {
  busy = true;
  redraw();
  try {
    co_await runToEnd(api.removeDnc(id));
    showNotice(*this, number + " desbloqueado.");
    co_await load();
  } catch (const std::exception& e) {
    showNotice(*this, std::string("Falha ao remover: ") + e.what());
  }
  busy = false;
  redraw();
}

void DncScreen::drawList() {
  list_->clear();
  // clear() discards the old rows, so the pointers to their buttons must go too, or redraw() would
  // reach widgets that no longer exist.
  removeButtons_.clear();
  for (const Entry& e : entries) {
    auto* row = Gtk::make_managed<ListRow>(e.number, e.date.empty() ? "" : "Bloqueado em " + e.date,
                                           "dnc.row." + e.number);
    row->titleLabel().get_style_context()->add_class("q-heading");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("action-unavailable-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->get_style_context()->add_class("q-status-error");
    icon->show();
    row->setLeading(*icon);
    auto* remove =
        Gtk::make_managed<IconButton>("user-trash-symbolic", "Desbloquear", "dnc.remove." + e.number);
    remove->set_valign(Gtk::ALIGN_CENTER);
    // An entry without a usable id cannot be named to the server.
    if (e.id != 0) {
      // Id and number are captured as copies, since `e` ends with the loop. The local `remove`
      // hides the method, hence `this->remove`.
      remove->signal_clicked().connect([this, id = e.id, number = e.number] {
        if (!busy) spawn(this->remove(id, number));
      });
      removeButtons_.push_back(remove);
    } else {
      remove->set_sensitive(false);
    }
    remove->show();
    row->setTrailing(*remove);
    setAccessibleName(*row, e.date.empty() ? e.number : e.number + ", bloqueado em " + e.date);
    row->show();
    list_->append(*row);
  }
}

void DncScreen::redraw() {
  refresh_->set_sensitive(!loadState.loading);
  block_->setBusy(busy);
  // Covers just the buttons with a usable id: one left out of removeButtons_ in drawList() stays
  // disabled when `busy` clears.
  for (IconButton* b : removeButtons_) b->set_sensitive(!busy);
  view_->show(loadState.loading, loadState.error, entries.empty());
}

}  // namespace quolt
