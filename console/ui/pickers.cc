/*
 * Shows modal pickers for a day, a range of days and a time of day, and hands back the choice as a
 * Deferred. A pick function clamps the caller's initial value, builds a body widget around it and
 * passes that with a read callback to openPicker, which adds Cancel and OK, opens the dialog and
 * resolves once it closes. The month grid and the callback share one Selection by shared_ptr:
 * clicks write to it, and it is read when the dialog closes with OK.
 */
#include "ui/pickers.h"

#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "ui/controls.h"
#include "ui/dialogs.h"

namespace quolt {

// The width is a minimum, so 7 gives "07" and 123 stays "123".
std::string twoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string timeWithSeconds(int hour, int minute) {
  return twoDigits(hour) + ":" + twoDigits(minute) + ":00";
}

// Zero padding keeps the text sortable as dates for four-digit years.
std::string CalendarDate::iso() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

CalendarDate CalendarDate::today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2, 7 becomes 2024-03-07.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The month must be within 1..12 for the conversions built on this to mean anything.
std::chrono::year_month_day ymd(const CalendarDate& d) {
  return std::chrono::year{d.year} / std::chrono::month{static_cast<unsigned>(d.month)} /
         std::chrono::day{static_cast<unsigned>(d.day)};
}

// Asks the calendar for the month's last day, so leap years are covered: 2024, 2 gives 29 and
// 2023, 2 gives 28.
int daysInMonth(int year, int month) {
  using namespace std::chrono;
  return static_cast<int>(static_cast<unsigned>(
      year_month_day_last(std::chrono::year{year},
                          month_day_last(std::chrono::month{static_cast<unsigned>(month)}))
          .day()));
}

// The encoding matches the Sunday-first order of the weekday tables and of the grid's columns.
int weekdayOf(const CalendarDate& d) {  // 0 = Sunday
  return static_cast<int>(std::chrono::weekday(std::chrono::sys_days(ymd(d))).c_encoding());
}

// For 2024-03-07 this gives "Thu, Mar 7"; the year is left out.
std::string shortDate(const CalendarDate& d) {
  return std::string(kWeekdays[weekdayOf(d)]) + ", " + std::string(kMonths[d.month - 1]).substr(0, 3) + " " +
         std::to_string(d.day);
}

CalendarDate clampDate(CalendarDate d, CalendarDate first, CalendarDate last) {
  if (d < first) return first;
  if (last < d) return last;
  return d;
}

// The selection the picker is building; read when the dialog closes.
struct Selection {
  // An end is set only beside a start. A start without an end is a range still being built, or a
  // single date.
  std::optional<CalendarDate> start, end;
};

// One month of day buttons with the month's name and arrows to move between
// months. Clicking days builds a single date or a range.
class MonthGrid : public Gtk::Box {
 public:
  MonthGrid(bool range, CalendarDate first, CalendarDate last, std::shared_ptr<Selection> sel)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
        range_(range),
        first_(first),
        last_(last),
        sel_(std::move(sel)) {
    headline_.get_style_context()->add_class("q-picker-headline");
    headline_.set_xalign(0);
    headline_.set_name("picker.headline");
    pack_start(headline_, Gtk::PACK_SHRINK);

    auto* nav = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    monthLabel_.set_xalign(0);
    monthLabel_.set_hexpand(true);
    monthLabel_.get_style_context()->add_class("q-heading");
    monthLabel_.set_name("picker.month");
    prev_ = Gtk::make_managed<IconButton>("go-previous-symbolic", "Previous month", "picker.prev");
    next_ = Gtk::make_managed<IconButton>("go-next-symbolic", "Next month", "picker.next");
    prev_->signal_clicked().connect([this] { moveMonth(-1); });
    next_->signal_clicked().connect([this] { moveMonth(1); });
    nav->pack_start(monthLabel_, Gtk::PACK_EXPAND_WIDGET);
    nav->pack_start(*prev_, Gtk::PACK_SHRINK);
    nav->pack_start(*next_, Gtk::PACK_SHRINK);
    pack_start(*nav, Gtk::PACK_SHRINK);

    grid_.set_row_homogeneous(true);
    grid_.set_column_homogeneous(true);
    grid_.set_row_spacing(2);
    grid_.set_column_spacing(2);
    for (int c = 0; c < 7; ++c) {
      auto* l = Gtk::make_managed<Gtk::Label>(std::string(1, kWeekdays[c][0]));
      l->get_style_context()->add_class("q-caption");
      setAccessibleName(*l, kWeekdayNames[c]);
      grid_.attach(*l, c, 0);
    }
    // Six rows are needed: a 31-day month starting on Saturday takes 6 blank cells plus 31 days,
    // 37 in all, more than five rows hold. The buttons are made once and relabelled for the month
    // shown, so the handler captures the cell index and works out the date when clicked.
    for (int i = 0; i < 42; ++i) {
      auto* b = Gtk::make_managed<Gtk::Button>();
      b->get_style_context()->add_class("q-day");
      b->signal_clicked().connect([this, i] { pick(i); });
      grid_.attach(*b, i % 7, 1 + i / 7);
      days_[i] = b;
    }
    pack_start(grid_, Gtk::PACK_SHRINK);
    show_all_children();

    // Opens on the month of the selected start, or of today without one, clamped so that the grid
    // begins inside the allowed months.
    CalendarDate shown = clampDate(sel_->start.value_or(CalendarDate::today()), first_, last_);
    year_ = shown.year;
    month_ = shown.month;
    refresh();
  }

  std::function<void()> onChange;

 private:
  void moveMonth(int delta) {
    // Counts months from year 0 so that a step carries over the year: December 2024 plus one is
    // 24300, which gives 2025 and month 1. The bounds are not checked here; refresh() disables the
    // arrows at the first and last months.
    int m = year_ * 12 + (month_ - 1) + delta;
    year_ = m / 12;
    month_ = m % 12 + 1;
    refresh();
  }

  // Cells before the 1st get a day of 0 or less, and those after the month's end a day past its
  // length. March 2024 starts on Friday (5), so cell 5 is day 1, cell 0 is day -4 and cell 36 is
  // day 32. Check the day against the month before using such a date.
  CalendarDate dateAt(int i) const { return {year_, month_, i - weekdayOf({year_, month_, 1}) + 1}; }

  void pick(int i) {
    CalendarDate d = dateAt(i);
    // Starts afresh in single mode, with no start yet, with a finished range, or on a day before
    // the start. With the start on the 10th, clicking the 15th ends the range, clicking the 10th
    // again makes a one-day range, and clicking the 8th moves the start there.
    if (!range_ || !sel_->start || sel_->end || d < *sel_->start) {
      sel_->start = d;
      sel_->end.reset();
    } else {
      sel_->end = d;
    }
    refresh();
    if (onChange) onChange();
  }

  // Redraws everything that depends on the shown month or the selection, so it must run after a
  // change to either.
  void refresh() {
    monthLabel_.set_text(std::string(kMonths[month_ - 1]) + " " + std::to_string(year_));
    // Both sides use the same month count, so an arrow is enabled only while a month within the
    // bounds lies that way.
    prev_->set_sensitive(year_ * 12 + month_ > first_.year * 12 + first_.month);
    next_->set_sensitive(year_ * 12 + month_ < last_.year * 12 + last_.month);
    CalendarDate today = CalendarDate::today();
    int n = daysInMonth(year_, month_);
    for (int i = 0; i < 42; ++i) {
      CalendarDate d = dateAt(i);
      auto* b = days_[i];
      auto ctx = b->get_style_context();
      // The buttons are reused from month to month, so marks from the previous drawing must go
      // first.
      for (const char* c : {"q-day-selected", "q-day-in-range", "q-day-today"}) ctx->remove_class(c);
      bool inMonth = d.day >= 1 && d.day <= n;
      b->set_label(inMonth ? std::to_string(d.day) : "");
      // Days of this month outside the bounds keep their number but can't be clicked, which keeps
      // pick() within first_ and last_.
      b->set_sensitive(inMonth && !(d < first_) && !(last_ < d));
      // A blank cell is no control: nothing to reach with Tab or to name.
      b->set_can_focus(inMonth);
      setAccessibleName(*b, inMonth ? std::string(kMonths[month_ - 1]) + " " + std::to_string(d.day) + ", " +
                                          std::to_string(year_)
                                    : "");
      if (!inMonth) continue;
      b->set_name("picker.day." + std::to_string(d.day));
      // The first match wins: an end of the selection, then a day inside the range, then today.
      // Today therefore loses its own mark while it is selected or inside the range.
      bool isStart = sel_->start && d == *sel_->start;
      bool isEnd = sel_->end && d == *sel_->end;
      if (isStart || isEnd)
        ctx->add_class("q-day-selected");
      else if (sel_->start && sel_->end && *sel_->start < d && d < *sel_->end)
        ctx->add_class("q-day-in-range");
      else if (d == today)
        ctx->add_class("q-day-today");
    }
    if (!range_)
      headline_.set_text(sel_->start ? shortDate(*sel_->start) : "Select date");
    else
      headline_.set_text((sel_->start ? shortDate(*sel_->start) : std::string("Start date")) + " \u2013 " +
                         (sel_->end ? shortDate(*sel_->end) : std::string("End date")));
  }

  bool range_;
  CalendarDate first_, last_;
  std::shared_ptr<Selection> sel_;
  // The month on show, with month_ in 1..12; moving it leaves the selection alone.
  int year_ = 1970, month_ = 1;
  Gtk::Label headline_, monthLabel_;
  IconButton* prev_ = nullptr;
  IconButton* next_ = nullptr;
  Gtk::Grid grid_;
  // Indexed by cell, row by row from the first Sunday column; the buttons are managed by the grid.
  Gtk::Button* days_[42] = {};
};

// "Cancel" and "OK" under a picker's body; OK closes with true.
Gtk::Box* pickerBody(Gtk::Widget& content, std::shared_ptr<Dialog> dialog) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->pack_start(content, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_halign(Gtk::ALIGN_END);
  auto* cancel = Gtk::make_managed<ActionButton>("Cancel", ButtonStyle::Text, "", "picker.cancel");
  auto* ok = Gtk::make_managed<ActionButton>("OK", ButtonStyle::Text, "", "picker.ok");
  // Closing without a value is what openPicker reads as no choice, the same as a dismissal.
  cancel->signal_clicked().connect([dialog] { dialog->close(); });
  ok->signal_clicked().connect([dialog] { dialog->close(true); });
  row->pack_start(*cancel, Gtk::PACK_SHRINK);
  row->pack_start(*ok, Gtk::PACK_SHRINK);
  box->pack_start(*row, Gtk::PACK_SHRINK);
  box->show_all();
  return box;
}

template <class T>
Deferred<std::optional<T>> openPicker(PageStack& stack, const std::string& title, Gtk::Widget& content,
                                      std::function<std::optional<T>()> read) {
  // The buttons need the handle before the dialog exists, so they share this object and the opened
  // dialog is assigned into it below. They dereference it when clicked, by which time it is filled
  // in.
  auto dialog = std::make_shared<Dialog>();
  Gtk::Box* body = pickerBody(content, dialog);
  *dialog = Dialog::open(stack, DialogSpec{.title = title, .body = body, .name = "picker"});
  Deferred<std::optional<T>> out;
  dialog->onClosed([out, read](const std::any& v) {
    // The cast yields null for an empty value, so Cancel and dismissal resolve to none without
    // calling read.
    auto* yes = std::any_cast<bool>(&v);
    out.resolve(yes && *yes ? read() : std::optional<T>());
  });
  return out;
}

}  // namespace

Deferred<std::optional<CalendarDate>> pickDate(PageStack& stack, CalendarDate initial, CalendarDate first,
                                               CalendarDate last) {
  auto sel = std::make_shared<Selection>();
  // Preselected, so OK without a click returns the initial day, moved into the bounds if needed.
  sel->start = clampDate(initial, first, last);
  auto* grid = Gtk::make_managed<MonthGrid>(false, first, last, sel);
  grid->show();
  return openPicker<CalendarDate>(stack, "Select date", *grid, [sel] { return sel->start; });
}

Deferred<std::optional<DateRange>> pickDateRange(PageStack& stack, DateRange initial, CalendarDate first,
                                                 CalendarDate last) {
  auto sel = std::make_shared<Selection>();
  sel->start = clampDate(initial.first, first, last);
  sel->end = clampDate(initial.last, first, last);
  // A reversed initial range collapses to its start: the 20th to the 10th becomes the 20th alone.
  if (*sel->end < *sel->start) sel->end = sel->start;
  auto* grid = Gtk::make_managed<MonthGrid>(true, first, last, sel);
  grid->show();
  return openPicker<DateRange>(stack, "Select range", *grid, [sel]() -> std::optional<DateRange> {
    if (!sel->start) return std::nullopt;
    // OK after the first click of a new range returns that day as both ends.
    return DateRange{*sel->start, sel->end.value_or(*sel->start)};
  });
}

Deferred<std::optional<TimeOfDay>> pickTime(PageStack& stack, TimeOfDay initial) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_halign(Gtk::ALIGN_CENTER);
  // Adds a labelled column to the row as well as returning the field, so the order of the calls
  // sets the order on screen: hour, colon, minute.
  auto spin = [&](const char* label, const char* name, int max, int value) {
    auto* col = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* l = Gtk::make_managed<Gtk::Label>(label);
    l->get_style_context()->add_class("q-field-label");
    auto* s = Gtk::make_managed<Gtk::SpinButton>(Gtk::Adjustment::create(value, 0, max, 1, 5), 1, 0);
    s->set_name(name);
    // Stepping up from the maximum goes round to 0, and down from 0 to the maximum.
    s->set_wrap(true);
    s->set_numeric(true);
    s->set_width_chars(2);
    // Returning true tells the spin button that the text is already set, so its own formatting
    // doesn't replace "07" with "7".
    s->signal_output().connect([s] {
      s->set_text(twoDigits(static_cast<int>(s->get_adjustment()->get_value())));
      return true;
    });
    l->set_mnemonic_widget(*s);
    col->pack_start(*l, Gtk::PACK_SHRINK);
    col->pack_start(*s, Gtk::PACK_SHRINK);
    row->pack_start(*col, Gtk::PACK_SHRINK);
    return s;
  };
  auto* hour = spin("Hour", "picker.hour", 23, std::clamp(initial.hour, 0, 23));
  auto* colon = Gtk::make_managed<Gtk::Label>(":");
  // Aligned to the bottom to sit beside the fields and not the labels above them.
  colon->set_valign(Gtk::ALIGN_END);
  colon->set_margin_bottom(8);
  row->pack_start(*colon, Gtk::PACK_SHRINK);
  auto* minute = spin("Minute", "picker.minute", 59, std::clamp(initial.minute, 0, 59));
  row->show_all();
  // The spin buttons live until the dialog's widgets are released on idle,
  // after the dialog has closed and the values were read.
  return openPicker<TimeOfDay>(stack, "Select time", *row, [hour, minute]() -> std::optional<TimeOfDay> {
    // Takes in digits typed but not yet committed, so the values read below match what the fields
    // show.
    hour->update();
    minute->update();
    return TimeOfDay{hour->get_value_as_int(), minute->get_value_as_int()};
  });
}

}  // namespace quolt
