// Schedules a callback: a date, a start time, whether it stays with the same
// agent, and optionally another number and a contact name. Opened during a
// call, it is a return of that call.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/pickers.h"
#include "ui/side_page.h"

namespace quolt {

// A moment on the local wall clock, to the minute.
struct LocalMoment {
  CalendarDate date;
  TimeOfDay time;
};

class ScheduleScreen : public Page {
 public:
  // The local clock; tests set it to open the page at a chosen moment.
  inline static std::function<LocalMoment()> clock{};

  ScheduleScreen(QuoltApi& api, std::string agentNumber, std::optional<long long> callId,
                 std::optional<std::string> phone);

  Task<void> pickDate();
  Task<void> pickTime();
  Task<void> schedule();

  // The form's first date and time for a page opened at `now`: an hour
  // later, the next day when that hour wraps past midnight.
  static LocalMoment defaultFor(LocalMoment now);
  static std::string dateText(CalendarDate date);  // 2025-03-07
  static std::string timeText(TimeOfDay time);     // 09:05:00

 private:
  void redraw();

  QuoltApi& api;
  const std::string agentNumber;
  const std::optional<long long> callId;
  const std::optional<std::string> phone;

  const LocalMoment opened;  // when the page opened: the date picker's range is around it
  CalendarDate date;
  TimeOfDay time;
  bool sameAgent = true;
  bool busy = false;
  std::optional<std::string> error;

  ListRow* dateRow_ = nullptr;
  ListRow* timeRow_ = nullptr;
  SwitchRow* sameAgent_ = nullptr;
  TextField* phone_ = nullptr;
  TextField* name_ = nullptr;
  Gtk::Label* error_ = nullptr;
  ActionButton* submit_ = nullptr;
};

}  // namespace quolt
