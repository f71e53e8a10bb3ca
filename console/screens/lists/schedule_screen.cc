/*
 * Collects a date, time, phone and name and sends them as one scheduled call. The clock is read
 * once, at construction, into `opened`, which sets both the suggested moment and the limits of the
 * date picker. The pickers write to `date` and `time` and redraw() turns these into text, while
 * the phone and name are read from their fields on submission. Success closes the page with a
 * notice on the one beneath; failure keeps it open with the input intact.
 */
#include "screens/lists/schedule_screen.h"

#include <chrono>
#include <ctime>

#include "ui/page_stack.h"

namespace quolt {

namespace {

// struct tm counts years from 1900 and months from 0, so both are shifted to calendar values: 125
// and 2 become 2025 and 3.
LocalMoment wallClock() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, {tm.tm_hour, tm.tm_min}};
}

// Converts to a day count and back, so months, years and leap days carry properly: 2025-12-31 plus
// 1 gives 2026-01-01. Negative `days` go backwards. `d` must be a real date.
CalendarDate addDays(CalendarDate d, int days) {
  using namespace std::chrono;
  sys_days at =
      sys_days(year{d.year} / month{static_cast<unsigned>(d.month)} / day{static_cast<unsigned>(d.day)}) +
      std::chrono::days{days};
  year_month_day ymd{at};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

}  // namespace

LocalMoment ScheduleScreen::defaultFor(LocalMoment now) {
  // From 23:00 on, the added hour falls on the next day: 2025-03-07 23:15 gives 2025-03-08 00:15,
  // while 14:20 gives 15:20 on the same day.
  if (now.time.hour >= 23) return {addDays(now.date, 1), {0, now.time.minute}};
  return {now.date, {now.time.hour + 1, now.time.minute}};
}

std::string ScheduleScreen::dateText(CalendarDate d) {
  return std::to_string(d.year) + "-" + twoDigits(d.month) + "-" + twoDigits(d.day);
}

std::string ScheduleScreen::timeText(TimeOfDay t) { return timeWithSeconds(t.hour, t.minute); }

ScheduleScreen::ScheduleScreen(QuoltApi& a, std::string agent, std::optional<long long> call,
                               std::optional<std::string> callPhone)
    : api(a),
      agentNumber(std::move(agent)),
      callId(call),
      phone(std::move(callPhone)),
      opened(clock ? clock() : wallClock()) {
  // Must precede redraw(), which prints `date` and `time`.
  const LocalMoment first = defaultFor(opened);
  date = first.date;
  time = first.time;

  set_name("schedule");
  addBackBar(*this, "Agendar ligacao");
  Gtk::Box* column = nullptr;
  pack_start(*makeScrollingColumn(column, 12), Gtk::PACK_EXPAND_WIDGET);

  if (callId) {
    auto* note = makeText("Agendando um retorno desta chamada (copia os dados).", {"q-dim"});
    note->set_name("schedule.return_note");
    note->set_xalign(0);
    note->set_line_wrap(true);
    column->pack_start(*note, Gtk::PACK_SHRINK);
  }

  auto* rows = Gtk::make_managed<RowList>(false);
  // Builds one picker row, appends it and returns it, so that redraw() can later set its subtitle.
  // The blank subtitle is a placeholder until then.
  auto pickRow = [&](const char* title, const char* icon, const std::string& name,
                     std::function<void()> pick) {
    auto* row = Gtk::make_managed<ListRow>(title, " ", name);
    row->subtitleLabel().set_name(name + ".value");
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    image->get_style_context()->add_class("q-primary-icon");
    image->show();
    row->setLeading(*image);
    auto* choose = Gtk::make_managed<ActionButton>("Escolher", ButtonStyle::Text, "", name + ".pick");
    choose->set_valign(Gtk::ALIGN_CENTER);
    setAccessibleName(*choose, std::string("Escolher ") + title);
    choose->signal_clicked().connect(std::move(pick));
    choose->show();
    row->setTrailing(*choose);
    row->show();
    rows->append(*row);
    return row;
  };
  dateRow_ = pickRow("Data", "x-office-calendar-symbolic", "schedule.date", [this] { spawn(pickDate()); });
  timeRow_ = pickRow("Horario", "alarm-symbolic", "schedule.time", [this] { spawn(pickTime()); });
  column->pack_start(*rows, Gtk::PACK_SHRINK);

  sameAgent_ =
      Gtk::make_managed<SwitchRow>("Reservar para mim (mesmo agente)", "", true, "schedule.same_agent");
  // The switch is created on and `sameAgent` starts true. The two must agree, because the member
  // changes only when the switch is toggled.
  sameAgent_->signalToggled().connect([this](bool on) { sameAgent = on; });
  column->pack_start(*sameAgent_, Gtk::PACK_SHRINK);
  column->pack_start(*makeDivider(), Gtk::PACK_SHRINK);

  phone_ = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Telefone",
                                                      .hint = "5511999998888",
                                                      .leadingIcon = "phone-symbolic",
                                                      .kind = InputKind::Phone,
                                                      .name = "schedule.phone",
                                                      .text = phone.value_or("")});
  column->pack_start(*phone_, Gtk::PACK_SHRINK);
  name_ = Gtk::make_managed<TextField>(TextFieldSpec{
      .label = "Nome (opcional)", .leadingIcon = "avatar-default-symbolic", .name = "schedule.name"});
  column->pack_start(*name_, Gtk::PACK_SHRINK);
  error_ = makeErrorLine("schedule.error");
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  submit_ = Gtk::make_managed<ActionButton>("Agendar", ButtonStyle::Filled, "appointment-new-symbolic",
                                            "schedule.submit");
  submit_->set_size_request(-1, 44);
  submit_->signal_clicked().connect([this] {
    if (!busy) spawn(schedule());
  });
  column->pack_start(*submit_, Gtk::PACK_SHRINK);

  show_all_children();
  redraw();
}

Task<void> ScheduleScreen::pickDate() {
  std::optional<CalendarDate> picked =
      co_await quolt::pickDate(*stack(), date, addDays(opened.date, -1), addDays(opened.date, 365));
  if (!picked) co_return;
  date = *picked;
  redraw();
}

Task<void> ScheduleScreen::pickTime() {
  std::optional<TimeOfDay> picked = co_await quolt::pickTime(*stack(), time);
  // A dismissed picker gives nullopt and leaves the time as it was.
  if (!picked) co_return;
  time = *picked;
  redraw();
}

Task<void> ScheduleScreen::schedule() {
  busy = true;
  error.reset();
  redraw();
  std::optional<std::string> telephone = trim(phone_->text());
  // Unchanged, the server keeps the call's own number.
  if (callId && *telephone == phone.value_or("")) telephone.reset();
  const std::string day = dateText(date), at = timeText(time), name = trim(name_->text());
  try {
    // The chosen day fills both date parameters.
    co_await runToEnd(api.scheduleCall(agentNumber, callId, day, day, name, telephone, sameAgent, at));
    popWithNotice(*this, true, "Ligacao agendada!", 4000);
    // The pop may have destroyed the page, so the coroutine ends here without touching a member;
    // `busy` is reset on the failure path alone.
    co_return;
  } catch (const std::exception& e) {
    error = std::string("Falha ao agendar: ") + e.what();
  }
  busy = false;
  redraw();
}

void ScheduleScreen::redraw() {
  const std::string d = dateText(date), t = timeText(time);
  dateRow_->setSubtitle(d);
  timeRow_->setSubtitle(t);
  // The accessible names carry the values as well, so they have to be renewed with the subtitles.
  setAccessibleName(*dateRow_, "Data: " + d);
  setAccessibleName(*timeRow_, "Horario: " + t);
  setErrorLine(*error_, error);
  submit_->setBusy(busy);
}

}  // namespace quolt
