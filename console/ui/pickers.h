// Date, date range and time pickers: dialogs with the toolkit's own English
// texts ("Cancel", "OK", English month names), awaited from coroutines.
#pragma once

#include <compare>
#include <optional>
#include <string>

#include "core/async.h"
#include "ui/page_stack.h"

namespace quolt {

// A local calendar day.
struct CalendarDate {
  int year = 1970, month = 1, day = 1;  // month 1..12
  auto operator<=>(const CalendarDate&) const = default;
  std::string iso() const;  // "2024-03-07"
  static CalendarDate today();
};

struct DateRange {
  CalendarDate first, last;  // both included
  bool operator==(const DateRange&) const = default;
};

struct TimeOfDay {
  int hour = 0, minute = 0;
  bool operator==(const TimeOfDay&) const = default;
};

// The number with at least two digits ("07").
std::string twoDigits(int n);
// A time of day as the server takes it: "09:05:00".
std::string timeWithSeconds(int hour, int minute);

// The chosen day, between `first` and `last`; none when cancelled or dismissed.
Deferred<std::optional<CalendarDate>> pickDate(PageStack& stack, CalendarDate initial, CalendarDate first,
                                               CalendarDate last);
// The chosen range (a single day when only one is picked); none when cancelled.
Deferred<std::optional<DateRange>> pickDateRange(PageStack& stack, DateRange initial, CalendarDate first,
                                                 CalendarDate last);
// The chosen hour (0..23) and minute; none when cancelled.
Deferred<std::optional<TimeOfDay>> pickTime(PageStack& stack, TimeOfDay initial);

}  // namespace quolt
