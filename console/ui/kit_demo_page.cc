/*
 * Builds one scrolling column of sample controls under a title bar and lets its buttons try out
 * dialogs, sheets and pickers. The constructor creates and wires the whole widget tree; later work
 * happens in click handlers, which pass the open...Demo() coroutines to spawn(). Those coroutines
 * share one path: open a layer on *stack(), wait for its outcome, then tell the user through
 * report(). They dereference stack(), so they may only start once the page is on a stack, while
 * the constructor runs before that and must not use it directly.
 */
#include "ui/kit_demo_page.h"

#include "ui/dialogs.h"
#include "ui/page_stack.h"
#include "ui/pickers.h"
#include "ui/sheets.h"

namespace quolt {

namespace {

// Shown at once because GTK 3 widgets start hidden; what is packed into the box still has to be
// shown by the caller.
Gtk::Box* hbox(int spacing = 8) {
  auto* b = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing);
  b->show();
  return b;
}

}  // namespace

KitDemoPage::KitDemoPage() {
  // stack() is still null while the page is being built, so it is looked up at the click.
  // maybePop() first closes a dismissible layer if one is open, and on the bottom page it leaves
  // the page where it is.
  auto* bar = Gtk::make_managed<TitleBar>("Componentes", [this] {
    if (stack()) stack()->maybePop();
  });
  bar->setSubtitle("Tema e controles");
  bar->addAction(*Gtk::make_managed<IconButton>("view-refresh-symbolic", "Atualizar", "demo.refresh"));
  bar->addAction(*Gtk::make_managed<IconButton>("view-app-grid-symbolic", "Menu", "demo.menu"));
  pack_start(*bar, Gtk::PACK_SHRINK);
  // The stack calls show() on the page, not show_all(), so the direct children of the page must be
  // shown here.
  bar->show();

  column_.set_margin_start(16);
  column_.set_margin_end(16);
  column_.set_margin_top(12);
  column_.set_margin_bottom(16);
  // With no horizontal scrolling the column is held to the width of the page, and only its height
  // can overflow.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

  auto* logoRow = hbox(12);
  logoRow->pack_start(*makeAssetImage("quolt_logo.png", 40, "audio-headset-symbolic", 40), Gtk::PACK_SHRINK);
  auto* brand = makeText("QUOLT CALLCENTER", {"q-heading", "q-primary-text"});
  brand->set_valign(Gtk::ALIGN_CENTER);
  logoRow->pack_start(*brand, Gtk::PACK_EXPAND_WIDGET);
  column_.pack_start(*logoRow, Gtk::PACK_SHRINK);

  // Designated initialisers must keep the order in which TextFieldSpec declares its members: one
  // may be left out, as here and below, but not moved.
  column_.pack_start(*Gtk::make_managed<TextField>(TextFieldSpec{.label = "URL do sistema",
                                                                 .hint = "https://pabx.exemplo.com.br",
                                                                 .help = "Endereço do sistema web",
                                                                 .leadingIcon = "network-server-symbolic",
                                                                 .name = "demo.url"}),
                     Gtk::PACK_SHRINK);
  column_.pack_start(
      *Gtk::make_managed<TextField>(TextFieldSpec{
          .label = "Chave de API", .hint = "chave", .hidden = true, .name = "demo.key", .text = "segredo"}),
      Gtk::PACK_SHRINK);
  column_.pack_start(*Gtk::make_managed<TextField>(TextFieldSpec{.label = "Filtro",
                                                                 .hint = "Filtrar por telefone...",
                                                                 .leadingIcon = "edit-find-symbolic",
                                                                 .trailingIcon = "go-next-symbolic",
                                                                 .trailingTooltip = "Buscar",
                                                                 .kind = InputKind::Phone,
                                                                 .name = "demo.filter"}),
                     Gtk::PACK_SHRINK);
  column_.pack_start(
      *Gtk::make_managed<TextField>(TextFieldSpec{
          .label = "Observação", .hint = "Até 4 linhas visíveis", .lines = 4, .name = "demo.notes"}),
      Gtk::PACK_SHRINK);
  auto* dropdown = Gtk::make_managed<Dropdown>(
      "Resultado", std::vector<DropdownItem>{{"1", "Venda"}, {"2", "Sem interesse"}, {"3", "Retornar"}},
      "demo.dropdown");
  dropdown->setValue("1");
  column_.pack_start(*dropdown, Gtk::PACK_SHRINK);
  auto* sw =
      Gtk::make_managed<SwitchRow>("Transferência assistida", "Fala antes de passar", true, "demo.switch");
  // The handler sits on sw's own signal, so the raw pointer it captures does not outlast the row.
  // The text for on repeats the subtitle given at construction; change the two together.
  sw->signalToggled().connect(
      [sw](bool on) { sw->setSubtitle(on ? "Fala antes de passar" : "Cega (passa direto)"); });
  column_.pack_start(*sw, Gtk::PACK_SHRINK);
  column_.pack_start(*Gtk::make_managed<SegmentedChoice>(
                         std::vector<std::string>{"Hoje", "7 dias", "30 dias"}, 0, "demo.segments"),
                     Gtk::PACK_SHRINK);

  auto* chips = hbox(6);
  // Nothing links the three chips, so several of them may be pressed at once.
  for (auto* text : {"Todos", "Atendidas", "Perdidas"}) {
    auto* chip = Gtk::make_managed<Gtk::ToggleButton>(text);
    chip->get_style_context()->add_class("q-chip");
    chips->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  chips->show_all();
  column_.pack_start(*chips, Gtk::PACK_SHRINK);

  column_.pack_start(*makeText("BOTÕES", {"q-section"}), Gtk::PACK_SHRINK);
  auto* row1 = hbox();
  auto* dialogButton = Gtk::make_managed<ActionButton>("Diálogo", ButtonStyle::Filled,
                                                       "dialog-information-symbolic", "demo.dialog");
  // A signal handler cannot wait, so it gives the coroutine to the page's task scope and returns.
  // The other buttons that open a layer do the same.
  dialogButton->signal_clicked().connect([this] { spawn(openDialogDemo()); });
  auto* sheetButton =
      Gtk::make_managed<ActionButton>("Menu", ButtonStyle::Tonal, "view-app-grid-symbolic", "demo.sheet");
  sheetButton->signal_clicked().connect([this] { spawn(openSheetDemo()); });
  auto* choiceButton = Gtk::make_managed<ActionButton>("Escolha", ButtonStyle::Outlined, "", "demo.choice");
  choiceButton->signal_clicked().connect([this] { spawn(openChoiceDemo()); });
  for (auto* b : {dialogButton, sheetButton, choiceButton}) {
    row1->pack_start(*b, Gtk::PACK_EXPAND_WIDGET);
    b->show();
  }
  column_.pack_start(*row1, Gtk::PACK_SHRINK);

  auto* row2 = hbox();
  auto* dateButton =
      Gtk::make_managed<ActionButton>("Data", ButtonStyle::Text, "x-office-calendar-symbolic", "demo.date");
  dateButton->signal_clicked().connect([this] { spawn(openDateDemo()); });
  auto* rangeButton = Gtk::make_managed<ActionButton>("Período", ButtonStyle::Text, "", "demo.range");
  rangeButton->signal_clicked().connect([this] { spawn(openRangeDemo()); });
  auto* timeButton = Gtk::make_managed<ActionButton>("Hora", ButtonStyle::Text, "", "demo.time");
  timeButton->signal_clicked().connect([this] { spawn(openTimeDemo()); });
  auto* copyButton = Gtk::make_managed<IconButton>("edit-copy-symbolic", "Copiar", "demo.copy");
  copyButton->signal_clicked().connect([this] { report("Telefone copiado"); });
  // The list type is spelled out because ActionButton* and IconButton* differ, and a bare braced
  // list of both would not deduce a common type.
  for (Gtk::Widget* b :
       std::initializer_list<Gtk::Widget*>{dateButton, rangeButton, timeButton, copyButton}) {
    row2->pack_start(*b, Gtk::PACK_SHRINK);
    b->show();
  }
  column_.pack_start(*row2, Gtk::PACK_SHRINK);

  auto* row3 = hbox();
  auto* hangup =
      Gtk::make_managed<ActionButton>("Desligar", ButtonStyle::Danger, "call-stop-symbolic", "demo.hangup");
  auto* leave = Gtk::make_managed<ActionButton>("Encerrar", ButtonStyle::DangerOutlined,
                                                "system-log-out-symbolic", "demo.leave");
  // Kept in a member, unlike the other buttons, because toggleBusy() needs it after the
  // constructor has returned.
  busyButton_ =
      Gtk::make_managed<ActionButton>("Salvar", ButtonStyle::Filled, "document-save-symbolic", "demo.busy");
  busyButton_->signal_clicked().connect([this] { toggleBusy(); });
  for (auto* b : {hangup, leave, busyButton_}) {
    row3->pack_start(*b, Gtk::PACK_EXPAND_WIDGET);
    b->show();
  }
  column_.pack_start(*row3, Gtk::PACK_SHRINK);

  auto* card = Gtk::make_managed<Card>();
  card->pack_start(*makeText("Dados do cliente", {"q-heading"}), Gtk::PACK_SHRINK);
  auto* status = hbox(6);
  status->pack_start(*makeText("EM CHAMADA", {"q-status-success", "q-heading"}), Gtk::PACK_SHRINK);
  status->pack_start(*makeText("EM PAUSA", {"q-status-warning", "q-heading"}), Gtk::PACK_SHRINK);
  status->pack_start(*makeText("DISPONIVEL", {"q-status-neutral", "q-heading"}), Gtk::PACK_SHRINK);
  card->pack_start(*status, Gtk::PACK_SHRINK);
  card->pack_start(*makeText("Falha ao carregar: sem conexão", {"q-error-text"}), Gtk::PACK_SHRINK);
  auto* progress = Gtk::make_managed<LinearProgress>();
  progress->setFraction(0.4);
  progress->show();
  card->pack_start(*progress, Gtk::PACK_SHRINK);
  column_.pack_start(*card, Gtk::PACK_SHRINK);
  card->show();

  auto* list = Gtk::make_managed<RowList>();
  struct Sample {
    const char* title;
    const char* subtitle;
    const char* variant;
  };
  int i = 0;
  for (auto s : {Sample{"11 98765-4321", "Campanha Vendas  ·  42s  ·  ANSWERED", "success"},
                 Sample{"(sem numero)", "Campanha Cobrança  ·  NOANSWER", "error"},
                 Sample{"Almoço", "Pausa de 1 hora", ""}}) {
    // The counter gives the rows the names demo.row.0, demo.row.1 and demo.row.2, in list order.
    auto* row = Gtk::make_managed<ListRow>(s.title, s.subtitle, "demo.row." + std::to_string(i++));
    // *s.variant reads the first character, which is zero just for an empty string: "success"
    // gives the call icon. A null variant would be dereferenced here, so each sample needs a
    // string.
    row->setLeading(
        *makeBadge(*s.variant ? "call-start-symbolic" : "media-playback-pause-symbolic", s.variant));
    row->setTrailing(*Gtk::make_managed<IconButton>("media-playback-start-symbolic", "Ouvir gravacao"));
    // The handler runs long after this pass of the loop, so it captures its own copy of the title.
    // Setting it also makes the row activatable, which a ListRow is not at first.
    std::string title = s.title;
    row->setOnActivate([this, title] { report(title); });
    list->append(*row);
    row->show();
  }
  column_.pack_start(*list, Gtk::PACK_SHRINK);
  list->show();

  // Reaches everything inside the column, such as the text fields packed without a show() of their
  // own. Widgets marked no_show_all, like an empty row subtitle, stay as they are. The column and
  // the scroller are not covered, hence the two calls that follow.
  column_.show_all_children();
  column_.show();
  scroller_.show();
}

// The notice goes through the page's stack: without one the text is dropped, and a newer text
// replaces the one on display and restarts its timer.
void KitDemoPage::report(const std::string& text) { showNotice(*this, text); }

// Marks the button busy at once and leaves the reset to a task of the page, so the main loop keeps
// running for the 1.5 seconds in between.
void KitDemoPage::toggleBusy() {
  busyButton_->setBusy(true);
  // The page is passed as a parameter, not captured. Parameters are copied into the coroutine
  // frame, while captures live in the lambda object, a temporary that is gone when this statement
  // ends, well before the sleep does.
  spawn([](KitDemoPage* self) -> Task<void> {
    co_await sleepFor(std::chrono::milliseconds(1500));
    self->busyButton_->setBusy(false);
  }(this));
}

Task<void> KitDemoPage::openDialogDemo() {
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  auto* field = Gtk::make_managed<TextField>(TextFieldSpec{
      .label = "Ramal / destino", .hint = "Ex: 200", .kind = InputKind::Phone, .name = "demo.dialog.field"});
  body->pack_start(*field, Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<SwitchRow>("Transferência assistida", "Fala antes de passar", true),
                   Gtk::PACK_SHRINK);
  // The body is shown with all it contains here, since a later show() on the body or on a card
  // around it would not reach the hidden children.
  body->show_all();
  DialogSpec spec{.title = "Transferir chamada",
                  .body = body,
                  .buttons = {{"Cancelar", false, ButtonStyle::Text, "demo.dialog.no"},
                              {"Transferir", true, ButtonStyle::Filled, "demo.dialog.yes"}},
                  .name = "demo.dialog.card"};
  // The outcome is optional, so it is tested before it is read. No value and false both give
  // "Cancelado"; only true gives "Transferir".
  auto yes = co_await showDialog<bool>(*stack(), std::move(spec));
  report(yes && *yes ? "Transferir" : "Cancelado");
}

Task<void> KitDemoPage::openChoiceDemo() {
  // A named local lives in the coroutine frame, so the list stays valid through the wait.
  std::vector<std::string> options{"Vendas", "Cobrança", "Pesquisa"};
  auto chosen = co_await showChoice(*stack(), "Qual campanha?", options);
  // The result is a number, not the label: a value of 1 is reported as "Opção 1".
  report(chosen ? "Opção " + std::to_string(*chosen) : "Nenhuma");
}

Task<void> KitDemoPage::openSheetDemo() {
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  body->set_margin_start(16);
  body->set_margin_end(16);
  body->set_margin_bottom(16);
  body->pack_start(*makeText("ATENDIMENTO", {"q-section"}), Gtk::PACK_SHRINK);
  auto* tiles = Gtk::make_managed<Gtk::FlowBox>();
  // The buttons inside the tiles take the clicks, so the flow box must not mark a selection of its
  // own as well.
  tiles->set_selection_mode(Gtk::SELECTION_NONE);
  // The four tiles share one line when the width allows it, and otherwise break into three and
  // one.
  tiles->set_min_children_per_line(3);
  tiles->set_max_children_per_line(4);
  // Each side needs the other: the tiles close the sheet, and the sheet is opened with the body
  // that holds them. The handlers therefore share an empty Sheet that is filled in below. Clicks
  // arrive from the main loop, after the assignment.
  auto sheetRef = std::make_shared<Sheet>();
  int index = 0;
  for (auto [icon, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"mail-send-symbolic", "WhatsApp"},
           {"contact-new-symbolic", "Cadastro cliente"},
           {"document-open-recent-symbolic", "Histórico"},
           {"x-office-spreadsheet-symbolic", "Relatório"}}) {
    auto* tile = Gtk::make_managed<Gtk::Button>();
    tile->get_style_context()->add_class("q-text");
    tile->set_name("demo.tile." + std::to_string(index));
    auto* col = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    col->pack_start(*makeBadge(icon), Gtk::PACK_SHRINK);
    auto* label = makeText(text);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_xalign(0.5);
    label->set_lines(2);
    col->pack_start(*label, Gtk::PACK_SHRINK);
    tile->add(*col);
    // index is captured by value, so each tile keeps its own position: the first closes the sheet
    // with 0 and the fourth with 3.
    tile->signal_clicked().connect([sheetRef, index] { sheetRef->close(index); });
    tiles->add(*tile);
    ++index;
  }
  tiles->show_all();
  body->pack_start(*tiles, Gtk::PACK_SHRINK);
  body->show_all();
  *sheetRef = Sheet::open(*stack(), {.body = body, .name = "demo.sheet.card"});
  // The type asked for must match what the tiles pass to close(), which is an int. A sheet closed
  // without a value gives an empty result and the text "Menu fechado"; the fourth tile gives "Menu
  // 3".
  auto chosen = co_await sheetRef->resultAs<int>();
  report(chosen ? "Menu " + std::to_string(*chosen) : "Menu fechado");
}

Task<void> KitDemoPage::openDateDemo() {
  auto d = co_await pickDate(*stack(), CalendarDate::today(), {2020, 1, 1}, {2035, 1, 1});
  // An empty result means no date was chosen, so d is tested before iso() is called on it.
  report(d ? d->iso() : "Nenhuma data");
}

Task<void> KitDemoPage::openRangeDemo() {
  // Read once, so that both ends of the starting range are the same day even if midnight passes in
  // between.
  auto today = CalendarDate::today();
  auto r = co_await pickDateRange(*stack(), {today, today}, {2020, 1, 1}, {2035, 1, 1});
  report(r ? r->first.iso() + " a " + r->last.iso() : "Nenhum período");
}

Task<void> KitDemoPage::openTimeDemo() {
  auto t = co_await pickTime(*stack(), {9, 30});
  // A result with hour 9 and minute 30 is reported as "9:30".
  report(t ? std::to_string(t->hour) + ":" + std::to_string(t->minute) : "Nenhuma hora");
}

}  // namespace quolt
