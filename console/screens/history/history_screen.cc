#include "screens/history/history_screen.h"

#include <algorithm>
#include <chrono>

#include "core/window_util.h"
#include "ui/after_frame.h"
#include "ui/clipboard.h"
#include "ui/dialogs.h"
#include "ui/page_stack.h"
#include "ui/sheets.h"
#include "widgets/audio_player_sheet.h"
#include "widgets/history_css.h"

namespace quolt {

using namespace json_read;

// ---------------------------------------------------------------------------
// Row view

HistoryRowView HistoryRowView::from(const Json& row) {
  HistoryRowView v;
  v.phone = text(row, "phone");
  v.status = text(row, "status");
  v.campaign = text(row, "campaign");
  v.start = member(row, "start_time") ? text(row, "start_time") : text(row, "fecha_llamada");
  v.duration = text(row, "duration");
  if (const Json* h = member(row, "has_recording"))
    v.hasRecording = *h == Json(true) || (h->is_number() && *h == Json(1));
  v.callId = integer(row, "id", 0);
  if (const Json* f = member(row, "fields"); f && f->is_object())
    for (const auto& [key, value] : f->items()) {
      // A null inside "fields" reads as the word null: it counts as filled.
      v.fields.emplace_back(key, textOf(value));
      if (!trim(v.fields.back().second).empty()) v.hasFields = true;
    }
  return v;
}

std::string HistoryRowView::subtitle() const {
  std::vector<std::string> parts = {campaign, start,
                                    duration.empty() || duration == "0" ? "" : duration + "s", status};
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += "  \u00B7  ";
    out += p;
  }
  return out;
}

StatusColor statusColor(const std::string& status) {
  std::string s = status;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return g_ascii_toupper(c); });
  auto has = [&](const char* w) { return s.find(w) != std::string::npos; };
  if (has("NOANSWER")) return StatusColor::Red;
  if (has("SUCCESS") || has("ANSWER") || has("OK")) return StatusColor::Green;
  if (has("FAIL") || has("BUSY") || has("CONGESTION")) return StatusColor::Red;
  return StatusColor::Grey;
}

namespace {

// The row's date and time on one line, wherever the rest of the line wraps.
void keepTogether(Gtk::Label& label, const std::string& part) {
  const std::string text = label.get_text();
  size_t at = part.empty() ? std::string::npos : text.find(part);
  if (at == std::string::npos) return;
  PangoAttrList* attrs = pango_attr_list_new();
  PangoAttribute* noBreak = pango_attr_allow_breaks_new(FALSE);
  noBreak->start_index = static_cast<guint>(at);
  noBreak->end_index = static_cast<guint>(at + part.size());
  pango_attr_list_insert(attrs, noBreak);
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

// Rows go in lists of kChunk, and lists in groups of ten (see appendRow).
constexpr size_t kChunk = 20, kGroup = 10 * kChunk;

// A row's actions; `recording` adds transcribe and play, otherwise a muted
// icon stands where the play button would.
Gtk::Box* makeActions(bool recording, const std::string& name) {
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
  actions->pack_start(*Gtk::make_managed<IconButton>("call-outgoing-symbolic",
                                                     "Retornar (reagenda na campanha)", name + ".retornar"),
                      Gtk::PACK_SHRINK);
  if (recording) {
    actions->pack_start(*Gtk::make_managed<IconButton>("audio-input-microphone-symbolic",
                                                       "Transcrever (GROQ)", name + ".transcrever"),
                        Gtk::PACK_SHRINK);
    actions->pack_start(
        *Gtk::make_managed<IconButton>("media-playback-start-symbolic", "Ouvir gravacao", name + ".play", 28),
        Gtk::PACK_SHRINK);
  } else {
    auto* muted = Gtk::make_managed<Gtk::Image>();
    muted->set_from_icon_name("microphone-disabled-symbolic", Gtk::ICON_SIZE_BUTTON);
    muted->set_pixel_size(20);
    muted->set_opacity(0.4);
    muted->set_margin_start(8);
    muted->set_margin_end(8);
    muted->set_name(name + ".norecording");
    muted->set_tooltip_text("Sem grava\u00E7\u00E3o");
    actions->pack_end(*muted, Gtk::PACK_SHRINK);
  }
  actions->show_all();
  return actions;
}

}  // namespace

// Every row's actions as wide as a row with a recording, so that the icons of
// a row without one stay in the same column. Measured once for the desktop's
// theme, font and resolution: a size group over a thousand rows would lay
// them all out again for each row added.
int HistoryScreen::actionsWidth() {
  if (actionsWidth_ > 0) return actionsWidth_;
  static std::string measuredFor;
  static int measured = 0;
  auto settings = get_settings();
  std::string desktop = settings->property_gtk_theme_name().get_value() + "\n" +
                        settings->property_gtk_font_name().get_value() + "\n" +
                        std::to_string(settings->property_gtk_xft_dpi().get_value());
  if (measured == 0 || desktop != measuredFor) {
    Gtk::Box* probe = makeActions(true, "");
    list_->pack_start(*probe, Gtk::PACK_SHRINK);
    int minimum = 0;
    probe->get_preferred_width(minimum, measured);
    list_->remove(*probe);
    delete probe;
    measuredFor = std::move(desktop);
  }
  actionsWidth_ = measured;
  return actionsWidth_;
}

// ---------------------------------------------------------------------------
// Page

HistoryScreen::HistoryScreen(QuoltApi& a, std::string agent) : api(a), agentNumber(std::move(agent)) {
  installHistoryCss();
  set_name("history");
  refresh_ = addRefreshAction(*addBackBar(*this, "Historico de chamadas"), "history", [this] {
    if (!loading_) spawn(load());
  });

  filter_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Telefone",
                                                       .hint = "Filtrar por telefone...",
                                                       .leadingIcon = "edit-find-symbolic",
                                                       .trailingIcon = "go-next-symbolic",
                                                       .trailingTooltip = "Buscar",
                                                       .onTrailing = [this] { spawn(load()); },
                                                       .kind = InputKind::Phone,
                                                       .onSubmit = [this] { spawn(load()); },
                                                       .name = "history.filter"});
  filter_->set_margin_start(16);
  filter_->set_margin_end(16);
  filter_->set_margin_top(10);
  filter_->set_margin_bottom(8);
  pack_start(*filter_, Gtk::PACK_SHRINK);

  list_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  list_->set_name("history.list");
  Gtk::ScrolledWindow* scroller = makeScrolling(*list_);
  rowsAdjustment_ = scroller->get_vadjustment();
  body_ = addLoadStateBody(*this, "history", "Nenhuma chamada no historico.", *scroller);

  show_all_children();
  redraw();
}

void HistoryScreen::onShown() {
  if (started_) return;
  started_ = true;
  // A recording is likely to be played from here: the player module loads
  // meanwhile, on a thread of its own.
  if (auto media = platformServices().media) media->warmUp();
  spawn(load());
}

Task<void> HistoryScreen::load() {
  QuoltApi& a = api;
  const unsigned seq = ++loadSeq_;
  loading_ = true;
  error_.reset();
  redraw();
  // g++ 12 mis-destroys a temporary built inside a co_await expression.
  std::optional<std::string> phone;
  if (std::string typed = trim(filter_->text()); !typed.empty()) phone = typed;
  try {
    std::vector<Json> answer = co_await a.getAgentHistory(agentNumber, phone);
    if (seq != loadSeq_) co_return;  // a later load answers for now
    rows_ = std::move(answer);
    ++rowsVersion_;
  } catch (const std::exception& e) {
    if (seq != loadSeq_) co_return;
    error_ = std::string("Falha ao carregar: ") + e.what();
  }
  loading_ = false;
  // Shown first, then filled: rows made in a page the stack still holds back
  // would be styled twice, now and again when it shows.
  contentReady();
  redraw();
}

void HistoryScreen::redraw() {
  refresh_->set_sensitive(!loading_);
  body_->show(loading_, error_, rows_.empty());
  if (drawnVersion_ != rowsVersion_) drawRows();
}

// The rows that fill the visible part of the list are made at once, so they
// are painted with the next frame; the rest follow in batches between frames.
void HistoryScreen::drawRows() {
  drawnVersion_ = rowsVersion_;
  // The old rows are destroyed, not kept by gtkmm; a list at a time, so that
  // no one idle callback holds a frame.
  for (Gtk::Widget* group : list_->get_children()) {
    if (auto* box = dynamic_cast<Gtk::Box*>(group))
      for (Gtk::Widget* child : box->get_children()) discardLater(child);
    discardLater(group);
  }
  chunk_ = nullptr;
  groups_.clear();
  built_ = 0;
  // Every group is made now, empty: a group added below full ones held the
  // frame it came in by 6 to 10 ms more; empty ones cost nothing.
  for (size_t i = 0; i * kGroup < rows_.size(); ++i) {
    auto* group = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    list_->pack_start(*group, Gtk::PACK_SHRINK);
    group->show();
    groups_.push_back(group);
  }
  // Counted, not measured one by one: the first row is measured at the
  // width it will have (the frame's layout then finds that measure taken),
  // and the others counted as tall as it.
  const int height = listHeight(), width = get_toplevel()->get_allocated_width();
  int rowHeight = 0;
  while (built_ < rows_.size() && (rowHeight == 0 || built_ * rowHeight < static_cast<size_t>(height))) {
    Gtk::Widget* row = appendRow();
    if (rowHeight > 0) continue;
    int minimum = 0, natural = 0;
    row->get_preferred_height_for_width(std::max(width, 1), minimum, natural);
    rowHeight = std::max(natural, 1);
  }
  if (built_ < rows_.size()) spawn(drawRest(rowsVersion_));
}

// The height the rows have on screen. An answer that comes before the page's
// first layout reckons it from the window, less what stands above the list.
int HistoryScreen::listHeight() {
  if (int height = body_->get_allocated_height(); height > 1) return height;
  Gtk::Widget* window = get_toplevel();
  if (!window->get_is_toplevel() || window->get_allocated_height() <= 1)
    return 1080;  // not on screen yet: a tall screen's worth
  int above = 0;
  for (Gtk::Widget* child : get_children()) {
    if (child == body_ || !child->get_visible()) continue;
    int minimum = 0, natural = 0;
    child->get_preferred_height(minimum, natural);
    above += natural;  // margins included
  }
  return std::max(1, window->get_allocated_height() - above);
}

Task<void> HistoryScreen::drawRest(unsigned version) {
  // One batch a frame, the first once the screenful is painted: rows made
  // between two frames are all laid out and painted in the second, so a batch
  // made before it, or batches back to back, would hold it.
  constexpr auto kBatch = std::chrono::milliseconds(5);
  while (built_ < rows_.size()) {
    co_await nextFrame(*this);
    if (version != rowsVersion_) co_return;
    co_await whenIdle();
    if (version != rowsVersion_) co_return;  // newer rows are being drawn
    const auto until = std::chrono::steady_clock::now() + kBatch;
    do appendRow();
    while (built_ < rows_.size() && std::chrono::steady_clock::now() < until);
  }
}

// A row added to one long list would lay out every row above it again on the
// next frame, and so would a list added to a long column of lists: rows go in
// lists of a few dozen, and lists in groups of ten.
Gtk::Widget* HistoryScreen::appendRow() {
  if (built_ % kChunk == 0) {
    Gtk::Box* group = groups_[built_ / kGroup];
    if (built_ > 0) group->pack_start(*makeDivider(), Gtk::PACK_SHRINK);
    chunk_ = Gtk::make_managed<RowList>(true);
    // The lists sit one below the other: a row reached with the keyboard is
    // scrolled into view by its place in the whole column.
    chunk_->signal_set_focus_child().connect([this](Gtk::Widget* row) {
      int x = 0, y = 0;
      if (row && row->translate_coordinates(*list_, 0, 0, x, y))
        rowsAdjustment_->clamp_page(y, y + row->get_allocated_height());
    });
    group->pack_start(*chunk_, Gtk::PACK_SHRINK);
    chunk_->show();
  }
  Gtk::Widget* row = buildRow(HistoryRowView::from(rows_[built_]), built_);
  chunk_->append(*row);
  ++built_;
  return row;
}

Gtk::Widget* HistoryScreen::buildRow(const HistoryRowView& v, size_t index) {
  const std::string name = "history.row." + std::to_string(index);
  const std::string title = v.phone.empty() ? "(sem numero)" : v.phone;
  auto* row = Gtk::make_managed<ListRow>(title, "", name);
  row->setSubtitle(v.subtitle(), 2);
  row->titleLabel().set_name(name + ".title");
  row->subtitleLabel().set_name(name + ".subtitle");
  keepTogether(row->subtitleLabel(), v.start);
  StatusColor tone = statusColor(v.status);
  Gtk::Widget* badge = makeBadge("call-start-symbolic",
                                 tone == StatusColor::Red     ? "error"
                                 : tone == StatusColor::Green ? "success"
                                                              : "neutral",
                                 40);
  badge->set_name(name + ".badge");
  row->setLeading(*badge);
  if (v.hasFields) {
    auto* info = Gtk::make_managed<Gtk::Image>();
    info->set_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_MENU);
    info->get_style_context()->add_class("q-primary-icon");
    info->set_name(name + ".info");
    setAccessibleName(*info, "Com informa\u00E7\u00F5es adicionais");
    row->titleRow().pack_start(*info, Gtk::PACK_SHRINK);
    info->show();
  }

  const long long id = v.callId;
  const std::string phone = v.phone;
  Gtk::Box* actions = makeActions(v.hasRecording, name);
  actions->set_size_request(actionsWidth(), -1);
  std::vector<Gtk::Widget*> buttons = actions->get_children();
  auto* again = static_cast<IconButton*>(buttons[0]);
  again->set_sensitive(!phone.empty() && id > 0);
  again->signal_clicked().connect([this, id, phone] { spawn(retornar(id, phone)); });
  if (v.hasRecording) {
    auto* transcribe = static_cast<IconButton*>(buttons[1]);
    transcribe->set_sensitive(id >= 1);
    transcribe->signal_clicked().connect([this, id, phone] { spawn(transcrever(id, phone)); });
    auto* play = static_cast<IconButton*>(buttons[2]);
    play->set_sensitive(id >= 1);
    play->signal_clicked().connect([this, id, phone] { spawn(playRecording(id, phone)); });
  }
  row->setTrailing(*actions);

  std::string spoken = title;
  if (std::string sub = v.subtitle(); !sub.empty()) spoken += ", " + sub;
  if (v.hasFields) spoken += ", com campos";
  if (!v.hasRecording) spoken += ", sem grava\u00E7\u00E3o";
  setAccessibleName(*row, spoken);
  if (v.hasFields) {
    FieldList fields = v.fields;
    row->setOnActivate([this, phone, fields] { showFields(phone, fields); });
  }
  row->show();
  return row;
}

// ---------------------------------------------------------------------------
// Operations of a row

Task<void> HistoryScreen::retornar(long long callId, std::string phone) {
  PageStack* pages = stack();
  if (!pages) co_return;
  if (callId <= 0) {
    showNotice(*this, "Chamada inv\u00E1lida.");
    co_return;
  }
  ConfirmSpec spec{.title = "Retornar chamada",
                   .text = "Reagendar " + phone +
                           " na mesma campanha para o discador ligar de novo (retorna para voc\u00EA)?",
                   .cancelLabel = "Cancelar",
                   .confirmLabel = "Retornar"};
  if (!co_await confirm(*pages, std::move(spec))) co_return;
  try {
    // Once confirmed, the request goes through even if the page is left.
    Json result = co_await runToEnd(api.requeueCall(callId, agentNumber));
    if (isTrue(result, "already"))
      showNotice(*this, "J\u00E1 existe um retorno agendado para " + phone + ".");
    else if (const Json* active = member(result, "campaign_active"); active && *active == Json(false))
      showNotice(*this, "Retorno agendado \u2014 mas a campanha est\u00E1 inativa. Ative para discar.");
    else
      showNotice(*this, "Retorno agendado! O discador vai ligar " + phone + ".");
  } catch (const std::exception& e) {
    showNotice(*this, std::string("Falha ao retornar: ") + e.what());
  }
}

Task<void> HistoryScreen::playRecording(long long callId, std::string phone) {
  PageStack* pages = stack();
  if (!pages) co_return;
  std::string url = api.recordingUrl(callId, agentNumber);
  std::string title = phone.empty() ? "Grava\u00E7\u00E3o" : "Grava\u00E7\u00E3o \u00B7 " + phone;
  co_await showAudioPlayer(*pages, url, title);
}

Task<void> HistoryScreen::transcrever(long long callId, std::string phone) {
  PageStack* pages = stack();
  if (!pages) co_return;
  Dialog progress = showProgress(*pages, "Transcrevendo a grava\u00E7\u00E3o...");
  std::string transcript;
  try {
    Json result = co_await api.transcribeCall(callId, agentNumber);
    progress.close();
    transcript = text(result, "text");
  } catch (const std::exception& e) {
    progress.close();
    showNotice(*this, std::string("Falha ao transcrever: ") + e.what());
    co_return;
  }
  co_await load();
  showFields(phone, {{"Transcri\u00E7\u00E3o", transcript}});
}

void HistoryScreen::showFields(const std::string& phone, const FieldList& fields) {
  PageStack* pages = stack();
  if (!pages) return;
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  body->set_name("fields");
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  header->set_margin_start(20);
  header->set_margin_end(12);
  header->set_margin_bottom(8);
  auto* heading =
      makeText("Campos \u00B7 " + (phone.empty() ? std::string("chamada") : phone), {"q-heading"});
  heading->set_name("fields.title");
  heading->set_xalign(0);
  heading->set_ellipsize(Pango::ELLIPSIZE_END);
  std::string all;
  for (const auto& [key, value] : fields) all += (all.empty() ? "" : "\n") + key + ": " + value;
  auto* copyAll = Gtk::make_managed<ActionButton>("Copiar tudo", ButtonStyle::Text, "edit-copy-symbolic",
                                                  "fields.copyall");
  copyAll->signal_clicked().connect([this, all] { copy("Tudo", all); });
  header->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*copyAll, Gtk::PACK_SHRINK);
  body->pack_start(*header, Gtk::PACK_SHRINK);
  body->pack_start(*makeDivider(), Gtk::PACK_SHRINK);

  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  lines->set_margin_start(20);
  lines->set_margin_end(12);
  lines->set_margin_top(10);
  lines->set_margin_bottom(16);
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& [key, value] = fields[i];
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* k = makeText(key, {"history-field-key"});
    k->set_size_request(110, -1);
    k->set_xalign(0);
    k->set_yalign(0);
    k->set_line_wrap(true);
    k->set_max_width_chars(1);  // keeps the column at its fixed width
    auto* v = makeText(value, {}, true);
    v->set_name("fields.value." + std::to_string(i));
    v->set_xalign(0);
    v->set_line_wrap(true);
    v->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    v->set_can_focus(false);  // selectable, without taking Tab stops from the buttons
    auto* copyOne =
        Gtk::make_managed<IconButton>("edit-copy-symbolic", "Copiar", "fields.copy." + std::to_string(i), 16);
    setAccessibleName(*copyOne, "Copiar " + key);
    std::string label = key, textValue = value;
    copyOne->signal_clicked().connect([this, label, textValue] { copy(label, textValue); });
    copyOne->set_valign(Gtk::ALIGN_START);
    line->pack_start(*k, Gtk::PACK_SHRINK);
    line->pack_start(*v, Gtk::PACK_EXPAND_WIDGET);
    line->pack_start(*copyOne, Gtk::PACK_SHRINK);
    lines->pack_start(*line, Gtk::PACK_SHRINK);
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*lines);
  body->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  body->show_all();
  Sheet::open(*pages, SheetSpec{.body = body,
                                .draggable = true,
                                .minFraction = 0.3,
                                .maxFraction = 0.9,
                                .initialFraction = 0.5,
                                .name = "fields.sheet"});
}

void HistoryScreen::copy(const std::string& label, const std::string& text) {
  copyToClipboard(text);
  showNotice(*this, label + " copiado");
}

}  // namespace quolt
