// The signed-in agent's activity over a period of whole days, as the server
// computes it: time logged in, available and in pause, calls, sessions,
// pauses by type, calls by status and disposition answers by option.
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

// Where the page reads "now" from; tests fix it.
struct ReportClock {
  std::function<gint64()> nowUs = [] { return g_get_real_time(); };  // Unix time, microseconds
  std::string timeZone{};  // an identifier ("Europe/Berlin"); empty: the local one
};

// The period of quick(days): to is today; from is today's local midnight
// moved back by days × 24 h, taken as a date (so a clock change in between
// moves it by a day).
DateRange quickPeriod(int days, const ReportClock& clock);

// A disposition option's share of the total, in whole percent (halves away
// from zero); counts and totals that are not numbers count as 0.
long long optionPercent(const Json& count, const Json& total);

class AgentReportScreen : public Page {
 public:
  AgentReportScreen(QuoltApi& api, std::string agentNumber, std::string displayName, ReportClock clock = {});
  void onShown() override;

  Task<void> load();
  void quick(int days);
  Task<void> pickRange();
  static std::string d(const CalendarDate& date) { return date.iso(); }

  const DateRange& period() const { return period_; }
  bool loading() const { return loadState_.loading; }

 private:
  void redraw();
  void drawReport();

  QuoltApi& api;
  const std::string agentNumber, displayName;
  const ReportClock clock_;

  DateRange period_;
  std::optional<Json> report_;
  LatestLoad loadState_;  // a new period's answer wins over the old one's
  bool started_ = false;
  unsigned reportVersion_ = 0, drawnVersion_ = ~0u;

  IconButton* refresh_ = nullptr;
  Gtk::Label* periodLabel_ = nullptr;
  LoadStateBody* body_ = nullptr;
  Gtk::Box* reportSlot_ = nullptr;
  Gtk::Widget* reportColumn_ = nullptr;
};

}  // namespace quolt
