/*
 * Lists the agent's campaigns and edits one of them: status, retries, daily hours, date range and
 * script. Activating a row pushes a CampaignEditScreen and waits for its result; a save closes
 * that page with true, which makes the list load again. In the editor, load() copies the server's
 * values into fields and widgets, the pickers change the time and date fields, and save() gathers
 * everything into one JSON update. Text inputs are read only on saving, while redraw() shows the
 * other state.
 */
#include "screens/lists/campaign_edit_screen.h"

#include "ui/page_stack.h"

namespace quolt {

namespace {

// An unset time shows dashes, so it cannot be mistaken for midnight, which shows as 00:00.
std::string shownTime(const std::optional<TimeOfDay>& t) {
  return t ? twoDigits(t->hour) + ":" + twoDigits(t->minute) : "--:--";
}

// "yyyy-mm-dd" as a calendar day; none for anything else.
std::optional<CalendarDate> parseDate(const std::string& text) {
  // Checking the length and both dashes first makes the fixed offsets of the substr() calls below
  // valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = parseInt(text.substr(0, 4)), m = parseInt(text.substr(5, 2)), d = parseInt(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                  std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  // ok() also rejects days the month does not have: "2023-02-29" gives none, while "2024-02-29"
  // passes.
  if (*m < 1 || *d < 1 || !ymd.ok()) return std::nullopt;
  return CalendarDate{static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Campaigns list

CampaignsScreen::CampaignsScreen(QuoltApi& a, std::string agent) : api(a), agentNumber(std::move(agent)) {
  set_name("campaigns");
  // The refresh button runs the same load() as onShown(). redraw() disables it during a load, so
  // clicks cannot start a second one.
  refresh_ = addRefreshAction(*addBackBar(*this, "Editar campanha"), "campaigns", [this] { spawn(load()); });

  list_ = Gtk::make_managed<RowList>(true);
  list_->set_name("campaigns.list");
  view_ = addLoadStateBody(*this, "campaigns", "Nenhuma campanha.", *makeScrollingList(*list_));
  show_all_children();
  redraw();
}

void CampaignsScreen::onShown() { spawn(load()); }

// loadState keeps the loading and error state that redraw() reads. The first callback stores the
// campaigns received, the second redraws the page.
Task<void> CampaignsScreen::load() {
  return loadState.run(
      api.getMyCampaigns(agentNumber), [this](std::vector<IdName> got) { campaigns = std::move(got); },
      [this] { redraw(); });
}

// Takes the campaign by value: the coroutine outlasts the click, and a load meanwhile may replace
// the vector the row was built from.
Task<void> CampaignsScreen::openCampaign(IdName campaign) {
  auto page = std::make_unique<CampaignEditScreen>(api, campaign.id, campaign.name);
  std::any result = co_await stack()->push(std::move(page));
  // Anything but a true result counts as false, so leaving the editor without saving costs no new
  // request.
  if (valueAs<bool>(result).value_or(false)) co_await load();
}

void CampaignsScreen::redraw() {
  refresh_->set_sensitive(!loadState.loading);
  view_->show(loadState.loading, loadState.error, campaigns.empty());
  // Rows are rebuilt only when there are campaigns to list; in the other states view_ is told what
  // to show and list_ is left alone.
  if (loadState.loading || loadState.error || campaigns.empty()) return;
  list_->clear();
  for (const IdName& c : campaigns) {
    auto* row = Gtk::make_managed<ListRow>(c.name, "", "campaigns.row." + std::to_string(c.id));
    row->titleLabel().get_style_context()->add_class("q-heading");
    Gtk::Widget* badge = makeBadge("preferences-system-symbolic", "", 36);
    badge->set_hexpand(false);
    badge->set_vexpand(false);
    row->setLeading(*badge);
    auto* chevron = Gtk::make_managed<Gtk::Image>();
    chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
    setDecorative(*chevron);
    chevron->show();
    row->setTrailing(*chevron);
    setAccessibleName(*row, c.name);
    // Captures a copy of the campaign, since `campaigns` is replaced by the next load.
    row->setOnActivate([this, c] { spawn(openCampaign(c)); });
    // Rows are made after the constructor's show_all_children(), and GTK widgets start hidden, so
    // each must be shown here.
    row->show();
    list_->append(*row);
  }
}

// ---------------------------------------------------------------------------
// Campaign edit

std::optional<TimeOfDay> CampaignEditScreen::parseTime(const std::optional<std::string>& text) {
  // Reads hour and minute and ignores what follows a second colon. For "08:30:00" the colons are
  // at 2 and 5, so the minute is the 5 - 2 - 1 = 2 characters from position 3, "30". Empty text, a
  // missing colon or a part that is not a number gives none.
  if (!text || text->empty()) return std::nullopt;
  size_t colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  size_t next = text->find(':', colon + 1);
  auto hour = parseInt(text->substr(0, colon));
  auto minute =
      parseInt(text->substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
  if (!hour || !minute) return std::nullopt;
  return TimeOfDay{static_cast<int>(*hour), static_cast<int>(*minute)};
}

// Cuts a date with time down to its date: "2024-03-05 08:00:00" becomes "2024-03-05". Only the
// length is checked here; pickDate() parses the text when it needs a real day.
std::optional<std::string> CampaignEditScreen::dateOnly(const std::optional<std::string>& text) {
  if (!text || text->size() < 10) return std::nullopt;
  return text->substr(0, 10);
}

std::string CampaignEditScreen::fmtTime(TimeOfDay time) { return timeWithSeconds(time.hour, time.minute); }

CampaignEditScreen::CampaignEditScreen(QuoltApi& a, long long id, std::string name)
    : api(a), campaignId(id), campaignName(std::move(name)) {
  set_name("campaign");
  addBackBar(*this, campaignName)->titleLabel().set_name("campaign.title");

  Gtk::Box* column = nullptr;
  Gtk::ScrolledWindow* scroller = makeScrollingColumn(column);

  auto* card = Gtk::make_managed<Card>();
  active_ = Gtk::make_managed<SwitchRow>("Campanha ativa", "Discando (ATIVA)", true, "campaign.active");
  // The handler only records the choice and updates the subtitle; nothing reaches the server until
  // save().
  active_->signalToggled().connect([this](bool on) {
    active = on;
    redraw();
  });
  card->pack_start(*active_, Gtk::PACK_SHRINK);
  column->pack_start(*card, Gtk::PACK_SHRINK);

  attempts_ =
      Gtk::make_managed<TextField>(TextFieldSpec{.label = "Tentativas de retorno",
                                                 .help = "Quantas vezes o discador tenta o mesmo número",
                                                 .leadingIcon = "media-playlist-repeat-symbolic",
                                                 .kind = InputKind::Number,
                                                 .name = "campaign.attempts"});
  column->pack_start(*attempts_, Gtk::PACK_SHRINK);

  // Adds a heading and, below it, two tiles of equal width. It captures `column` by reference, so
  // it is for use within this constructor only.
  auto tiles = [&](const char* heading, Gtk::Button* a, Gtk::Button* b) {
    auto* title = makeText(heading, {"q-heading"});
    title->set_xalign(0);
    column->pack_start(*title, Gtk::PACK_SHRINK);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_homogeneous(true);
    row->pack_start(*a, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*b, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*row, Gtk::PACK_SHRINK);
  };
  // Each call also fills in the label pointer passed last. redraw() writes through these pointers,
  // so all four tiles must exist before the first redraw that is not in the loading state.
  startTimeTile_ = pickTile("Início", "alarm-symbolic", "campaign.start_time", startTimeText_);
  endTimeTile_ = pickTile("Fim", "alarm-symbolic", "campaign.end_time", endTimeText_);
  startTimeTile_->signal_clicked().connect([this] { spawn(pickTime(true)); });
  endTimeTile_->signal_clicked().connect([this] { spawn(pickTime(false)); });
  tiles("Horário de funcionamento", startTimeTile_, endTimeTile_);
  startDateTile_ = pickTile("De", "x-office-calendar-symbolic", "campaign.start_date", startDateText_);
  endDateTile_ = pickTile("Até", "x-office-calendar-symbolic", "campaign.end_date", endDateText_);
  startDateTile_->signal_clicked().connect([this] { spawn(pickDate(true)); });
  endDateTile_->signal_clicked().connect([this] { spawn(pickDate(false)); });
  tiles("Período (datas)", startDateTile_, endDateTile_);

  script_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Script / roteiro do agente",
                                                       .hint = "Texto que o operador vê durante a chamada...",
                                                       .lines = 8,
                                                       .name = "campaign.script"});
  script_->label().get_style_context()->add_class("q-heading");
  // Four lines at least, growing to eight.
  if (Gtk::TextView* view = script_->textView()) view->set_size_request(-1, 4 * 22);
  column->pack_start(*script_, Gtk::PACK_SHRINK);

  error_ = makeErrorLine("campaign.error");
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  save_ = Gtk::make_managed<ActionButton>("Salvar alterações", ButtonStyle::Filled, "document-save-symbolic",
                                          "campaign.save");
  save_->set_size_request(-1, 44);
  save_->signal_clicked().connect([this] {
    if (!saving) spawn(save());
  });
  column->pack_start(*save_, Gtk::PACK_SHRINK);

  view_ = addLoadStateBody(*this, "campaign", "", *scroller);
  show_all_children();
  redraw();
}

// Builds a button with a caption above an icon and a value. The value label starts empty and is
// handed back through `value`, so that redraw() can set its text later.
Gtk::Button* CampaignEditScreen::pickTile(const std::string& label, const std::string& icon,
                                          const std::string& name, Gtk::Label*& value) {
  auto* tile = Gtk::make_managed<Gtk::Button>();
  tile->set_name(name);
  tile->get_style_context()->add_class("q-outlined");
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* caption = makeText(label, {"q-field-label"});
  caption->set_xalign(0);
  texts->pack_start(*caption, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  row->pack_start(*image, Gtk::PACK_SHRINK);
  value = makeText("");
  value->set_name(name + ".value");
  value->set_xalign(0);
  row->pack_start(*value, Gtk::PACK_EXPAND_WIDGET);
  texts->pack_start(*row, Gtk::PACK_SHRINK);
  tile->add(*texts);
  return tile;
}

void CampaignEditScreen::onShown() { spawn(load()); }

Task<void> CampaignEditScreen::load() {
  loading = true;
  error.reset();
  redraw();
  try {
    Json c = co_await api.getCampaign(campaignId);
    std::string status = json_read::text(c, "estatus", "A");
    // The status is compared without regard to case, so "a" also means active, and a campaign with
    // no status counts as active. The cast to unsigned char is needed because toupper() is
    // undefined for negative values.
    for (char& ch : status) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    active = status == "A";
    active_->setActive(active);
    attempts_->setText(json_read::text(c, "retries"));
    script_->setText(json_read::text(c, "script"));
    startTime = parseTime(json_read::optText(c, "daytime_init"));
    endTime = parseTime(json_read::optText(c, "daytime_end"));
    startDate = dateOnly(json_read::optText(c, "datetime_init"));
    endDate = dateOnly(json_read::optText(c, "datetime_end"));
    // Set only after every value has been read. An exception on the way skips it, and redraw()
    // enables the save button by this flag.
    loaded = true;
  } catch (const std::exception& e) {
    error = std::string("Falha ao carregar: ") + e.what();
  }
  loading = false;
  redraw();
}

Task<void> CampaignEditScreen::pickTime(bool start) {
  std::optional<TimeOfDay>& slot = start ? startTime : endTime;
  // The picker opens at the current time, or at 08:00 when none is set. The `quolt::` prefix is
  // needed because this method hides the free function of the same name.
  std::optional<TimeOfDay> picked = co_await quolt::pickTime(*stack(), slot.value_or(TimeOfDay{8, 0}));
  // Dismissing the picker keeps the previous time.
  if (!picked) co_return;
  (start ? startTime : endTime) = *picked;
  redraw();
}

Task<void> CampaignEditScreen::pickDate(bool start) {
  const std::optional<std::string>& text = start ? startDate : endDate;
  // Text that is not a valid date is treated like no date: the picker then opens on today.
  std::optional<CalendarDate> initial = text ? parseDate(*text) : std::nullopt;
  // Days are offered between 2020-01-01 and 2035-01-01.
  std::optional<CalendarDate> picked = co_await quolt::pickDate(
      *stack(), initial.value_or(CalendarDate::today()), CalendarDate{2020, 1, 1}, CalendarDate{2035, 1, 1});
  if (!picked) co_return;
  (start ? startDate : endDate) = picked->iso();
  redraw();
}

Task<void> CampaignEditScreen::save() {
  const std::string attempts = trim(attempts_->text());
  // A blank count is allowed and is left out of the update. The parsed number serves only as a
  // check; the trimmed text itself is sent.
  if (!attempts.empty() && !parseInt(attempts)) {
    showNotice(*this, "Tentativas deve ser um número.");
    co_return;
  }
  saving = true;
  error.reset();
  redraw();
  Json changes = Json::object();
  // Status and script are sent on every save, so an emptied script goes out as empty text. Times
  // and dates are included only when set.
  changes["estatus"] = active ? "A" : "I";
  if (!attempts.empty()) changes["retries"] = attempts;
  if (startTime) changes["daytime_init"] = fmtTime(*startTime);
  if (endTime) changes["daytime_end"] = fmtTime(*endTime);
  if (startDate) changes["datetime_init"] = *startDate;
  if (endDate) changes["datetime_end"] = *endDate;
  changes["script"] = script_->text();
  try {
    // Once sent, the change is the server's: it completes if the page goes.
    co_await runToEnd(api.updateCampaign(campaignId, std::move(changes)));
    // The true result is what CampaignsScreen::openCampaign() waits for to reload the list, where
    // the campaign's row is.
    popWithNotice(*this, true, "Campanha atualizada.");
    co_return;
  } catch (const std::exception& e) {
    error = std::string("Falha ao salvar: ") + e.what();
  }
  // Reached only after a failure: the page stays open with the entries intact, and the button
  // becomes usable again.
  saving = false;
  redraw();
}

void CampaignEditScreen::redraw() {
  view_->show(loading, std::nullopt, false);
  // During a load the fields may still hold old values, so the form is left untouched until load()
  // redraws at its end.
  if (loading) return;
  active_->setSubtitle(active ? "Discando (ATIVA)" : "Parada (INATIVA)");
  startTimeText_->set_text(shownTime(startTime));
  endTimeText_->set_text(shownTime(endTime));
  startDateText_->set_text(startDate.value_or("-----\u2013--"));
  endDateText_->set_text(endDate.value_or("----------"));
  // The accessible name joins caption and value, as in "Início: 08:00", so a screen reader
  // announces the current choice. It must follow the set_text() calls, whose text it reads back.
  setAccessibleName(*startTimeTile_, "Início: " + startTimeText_->get_text());
  setAccessibleName(*endTimeTile_, "Fim: " + endTimeText_->get_text());
  setAccessibleName(*startDateTile_, "De: " + startDateText_->get_text());
  setAccessibleName(*endDateTile_, "Até: " + endDateText_->get_text());
  setErrorLine(*error_, error);
  // A failed read leaves the form at its initial values: saving them would
  // overwrite the campaign's real status and script.
  save_->setBusy(saving);
  save_->setEnabled(loaded);
}

}  // namespace quolt
