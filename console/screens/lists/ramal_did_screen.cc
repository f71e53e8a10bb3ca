/*
 * Reads the extension's number into `currentDid` and the input field, and lets the agent replace
 * or clear it. save() and clear() send their request and then call load(), so the status line
 * shows what the server returned and not what was typed. Failures from all three meet in
 * `loadState.error`, which redraw() writes to the line under the field. `busy` spans a change and
 * its reload, and the handlers test it before starting another.
 */
#include "screens/lists/ramal_did_screen.h"

#include "ui/dialogs.h"
#include "ui/page_stack.h"

namespace quolt {

RamalDidScreen::RamalDidScreen(QuoltApi& a, std::string ext) : api(a), ramal(std::move(ext)) {
  set_name("did");
  TitleBar* bar = addBackBar(*this, "CallerID / DID do ramal");
  refresh_ = addRefreshAction(*bar, "did", [this] { spawn(load()); });

  // makeScrollingColumn() sets this pointer; the form's widgets are packed into it, and the
  // scroller around it becomes the view's content.
  Gtk::Box* column = nullptr;
  Gtk::ScrolledWindow* scroller = makeScrollingColumn(column);

  auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  panel->get_style_context()->add_class("q-tinted");
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("input-dialpad-symbolic", Gtk::ICON_SIZE_DND);
  icon->get_style_context()->add_class("q-primary-icon");
  panel->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* title = makeText("Ramal " + ramal, {"q-heading"});
  title->set_name("did.ramal");
  title->set_xalign(0);
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  status_ = makeText("");
  status_->set_name("did.status");
  status_->set_xalign(0);
  status_->set_line_wrap(true);
  texts->pack_start(*status_, Gtk::PACK_SHRINK);
  panel->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*panel, Gtk::PACK_SHRINK);

  did_ = Gtk::make_managed<TextField>(
      TextFieldSpec{.label = "Número / DID",
                    .hint = "Ex: 1130304040",
                    .help = "Um número só: sai binando nele e as ligações pra ele tocam neste ramal.",
                    .leadingIcon = "phone-symbolic",
                    .kind = InputKind::Phone,
                    .onSubmit =
                        [this] {
                          if (!busy) spawn(save());
                        },
                    .name = "did.number"});
  column->pack_start(*did_, Gtk::PACK_SHRINK);
  error_ = makeErrorLine("did.error");
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  save_ = Gtk::make_managed<ActionButton>("Configurar", ButtonStyle::Filled, "document-save-symbolic",
                                          "did.save");
  save_->set_size_request(-1, 44);
  save_->signal_clicked().connect([this] {
    if (!busy) spawn(save());
  });
  column->pack_start(*save_, Gtk::PACK_SHRINK);
  clear_ = Gtk::make_managed<ActionButton>("Remover configuração", ButtonStyle::DangerOutlined,
                                           "user-trash-symbolic", "did.clear");
  // Keeps show_all_children() below from revealing the button. redraw() shows it once a number is
  // known to be configured.
  clear_->set_no_show_all(true);
  clear_->signal_clicked().connect([this] {
    if (!busy) spawn(clear());
  });
  column->pack_start(*clear_, Gtk::PACK_SHRINK);

  // The empty text is blank because redraw() never reports this page as empty: having no number is
  // a normal state of the form.
  view_ = addLoadStateBody(*this, "did", "", *scroller);
  show_all_children();
  redraw();
}

void RamalDidScreen::onShown() { spawn(load()); }

Task<void> RamalDidScreen::load() {
  return loadState.run(
      api.getRamalDid(ramal),
      [this](Json record) {
        // The outgoing caller id wins, and "did" is read when that is absent. A record holding
        // just "did": "1130304040" therefore yields 1130304040.
        std::string did = json_read::optText(record, "outboundcid")
                              .value_or(json_read::optText(record, "did").value_or(""));
        // Empty text becomes nullopt, so redraw() can use one test for "configured".
        currentDid = did.empty() ? std::nullopt : std::optional(did);
        // Only the member's presence counts; its contents are not examined.
        inboundRoute = json_read::member(record, "inbound") != nullptr;
        // Replaces whatever is in the field, including unsaved typing when the agent refreshes.
        did_->setText(did);
      },
      [this] { redraw(); });
}

Task<void> RamalDidScreen::save() {
  // Keeps the ASCII digits and drops the rest, so "(11) 3030-4040" is sent as "1130304040". Text
  // without a digit ends here, before `busy` is set.
  std::string digits;
  for (char c : did_->text())
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) {
    showNotice(*this, "Informe o número (DID).");
    co_return;
  }
  busy = true;
  // Drops the previous failure first, so the old message does not stay up while the new attempt
  // runs.
  loadState.error.reset();
  redraw();
  try {
    co_await runToEnd(api.setRamalDid(ramal, digits));
    showNotice(*this, "DID " + digits + " vinculado ao ramal " + ramal + ".");
    co_await load();
  } catch (const std::exception& e) {
    // Stored and not drawn here: the redraw() at the end puts it on the error line. The field
    // keeps the typed text for another try.
    loadState.error = std::string("Falha ao salvar: ") + e.what();
  }
  busy = false;
  redraw();
}

Task<void> RamalDidScreen::clear() {
  // Built outside the co_await: g++ 12 mishandles aggregate temporaries there.
  ConfirmSpec ask{.title = "Remover configuração",
                  .text = "Remover a rota de entrada e limpar a bina de saída do ramal " + ramal + "?",
                  .cancelLabel = "Cancelar",
                  .confirmLabel = "Remover",
                  .destructive = true};
  // Needs the page to be on a stack, since the result of stack() is dereferenced. `busy` is set
  // after the answer, so cancelling has nothing to undo.
  bool yes = co_await confirm(*stack(), std::move(ask));
  if (!yes) co_return;
  busy = true;
  loadState.error.reset();
  redraw();
  try {
    co_await runToEnd(api.clearRamalDid(ramal));
    did_->setText("");
    showNotice(*this, "Configuração removida.");
    co_await load();
  } catch (const std::exception& e) {
    loadState.error = std::string("Falha ao remover: ") + e.what();
  }
  busy = false;
  redraw();
}

void RamalDidScreen::redraw() {
  refresh_->set_sensitive(!loadState.loading);
  // The error is withheld from the view on purpose: a failure appears on the form's own line and
  // the form stays usable, where the view would cover it.
  view_->show(loadState.loading, std::nullopt, false);
  // During a load the form is left as last drawn, and the redraw after it brings the rest up to
  // date.
  if (loadState.loading) return;
  auto ctx = status_->get_style_context();
  // Both classes go before one is added; otherwise a change from configured to unconfigured would
  // leave the two colours on the label together.
  ctx->remove_class("q-dim");
  ctx->remove_class("q-status-success");
  if (currentDid) {
    status_->set_text("DID atual: " + *currentDid + (inboundRoute ? "  \u00B7  entrada OK" : ""));
    ctx->add_class("q-status-success");
  } else {
    status_->set_text("Sem DID configurado");
    ctx->add_class("q-dim");
  }
  setErrorLine(*error_, loadState.error);
  save_->setLabel(currentDid ? "Atualizar" : "Configurar");
  save_->setBusy(busy);
  clear_->set_visible(currentDid.has_value());
  clear_->setEnabled(!busy);
}

}  // namespace quolt
