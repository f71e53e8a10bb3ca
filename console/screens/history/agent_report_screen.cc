/*
 * Fetches one agent's figures for a range of days and draws them as tiles and rows with bars. The
 * constructor sets the period to today and builds the fixed frame, and the first onShown starts
 * load. quick and pickRange replace period_, redraw and load again. An answer is stored in report_
 * and raises reportVersion_; redraw compares that with drawnVersion_ and has drawReport rebuild
 * the column only when they differ. The JSON helpers put an empty value or a fallback where a part
 * is absent or of the wrong type, so an incomplete report can still be drawn.
 */
#include "screens/history/agent_report_screen.h"

#include <algorithm>
#include <cmath>

#include "ui/page_stack.h"
#include "widgets/history_css.h"

namespace quolt {

using namespace json_read;

// ---------------------------------------------------------------------------
// Period and figures

DateRange quickPeriod(int days, const ReportClock& clock) {
  // GLib returns null for a zone name it does not know; that case and an empty name both end in
  // the local zone.
  GTimeZone* tz = clock.timeZone.empty() ? nullptr : g_time_zone_new_identifier(clock.timeZone.c_str());
  if (!tz) tz = g_time_zone_new_local();
  const gint64 us = clock.nowUs();
  GDateTime* utc = g_date_time_new_from_unix_utc(us / G_USEC_PER_SEC);
  // The date has to be read in the report's zone, as it can differ from the UTC one: 01:00 UTC on
  // 10 May is still 9 May at UTC-3.
  GDateTime* now = g_date_time_to_timezone(utc, tz);
  int y = 1970, m = 1, d = 1;
  g_date_time_get_ymd(now, &y, &m, &d);
  // Saved now, because y, m and d are reused below for the first day.
  CalendarDate today{y, m, d};
  GDateTime* midnight = g_date_time_new(tz, y, m, d, 0, 0, 0);
  // Counts back from midnight, so the hour of the call plays no part. With days = 7 on 10 May the
  // first day is 3 May, which makes eight dates counting both ends; days = 0 gives today twice.
  GDateTime* back = g_date_time_add(midnight, -static_cast<GTimeSpan>(days) * 24 * G_TIME_SPAN_HOUR);
  g_date_time_get_ymd(back, &y, &m, &d);
  // GLib hands out each of these objects with a reference that this function owns and must
  // release.
  for (GDateTime* t : {utc, now, midnight, back}) g_date_time_unref(t);
  g_time_zone_unref(tz);
  return {{y, m, d}, today};
}

namespace {

// A number truncated to an integer; anything else (text included) is 0.
long long truncated(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double x = v.get<double>();
    // Infinity and NaN become 0, and the clamp comes before the cast because converting a double
    // outside the range of long long is undefined. 3.9 gives 3 and -3.9 gives -3.
    return std::isfinite(x) ? static_cast<long long>(std::trunc(std::clamp(x, -9e18, 9e18))) : 0;
  }
  return 0;
}

// The result refers either into the report or to a static empty object, so it never dangles while
// the report lives, and callers can look up members without checking for absence.
const Json& sub(const Json& report, const char* key) {
  static const Json empty = Json::object();
  const Json* m = member(report, key);
  return m && m->is_object() ? *m : empty;
}

// As sub, for arrays: anything else yields an empty list, which makes drawReport leave out that
// section.
const Json& list(const Json& obj, const char* key) {
  static const Json empty = Json::array();
  const Json* m = member(obj, key);
  return m && m->is_array() ? *m : empty;
}

// The member, or null (for elements that may not even be objects).
const Json& at(const Json& obj, const char* key) {
  // Static, because a reference to it is returned. truncated turns this null into 0, so an element
  // without a count gets an empty bar.
  static const Json none;
  const Json* m = member(obj, key);
  return m ? *m : none;
}

// The fallback stands in only when the member is not found; a found one goes through text,
// whatever its type.
std::string textOr(const Json& obj, const char* key, const char* fallback) {
  return member(obj, key) ? text(obj, key) : fallback;
}

// A thin bar showing a share, in the colour of its section.
class ShareBar : public Gtk::DrawingArea {
 public:
  // Clamped so that the filled part cannot run past its track: optionPercent can return more than
  // 100 when a count exceeds the total.
  ShareBar(double fraction, const std::string& tone) : fraction_(std::clamp(fraction, 0.0, 1.0)) {
    set_size_request(-1, 4);
    get_style_context()->add_class("report-bar-area");
    get_style_context()->add_class("tone-" + tone);
  }

 protected:
  // Draws a faint track over the full width and then the share over it in full strength. The
  // colour is the style context's text colour, so the tone class can set it from the stylesheet.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    Gdk::RGBA c = get_style_context()->get_color(get_state_flags());
    auto bar = [&](double width, double alpha) {
      if (width <= 0) return;
      // Half the width limits the radius so that the round ends of a very short bar do not
      // overlap. At 4 pixels high the radius is 2, but a bar 3 pixels wide gets 1.5 and is a
      // little thinner. A width of 0 has already returned, so an empty share leaves only the
      // track.
      double r = std::min(h / 2, width / 2);
      cr->begin_new_sub_path();
      // Two half circles make the outline: the left one ends at the top, cairo joins it to the
      // right one along the upper edge, and close_path adds the lower edge.
      cr->arc(r, h / 2, r, M_PI / 2, 3 * M_PI / 2);
      cr->arc(width - r, h / 2, r, -M_PI / 2, M_PI / 2);
      cr->close_path();
      cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), alpha);
      cr->fill();
    };
    bar(w, 0.15);
    bar(w * fraction_, 1.0);
    return true;
  }

 private:
  double fraction_;
};

// The widget name goes on the value label, so the figure itself can be found by it, while the
// accessible name on the tile joins label and value.
Gtk::Widget* figureTile(const std::string& label, const std::string& value, const std::string& icon,
                        const std::string& tone, const std::string& name) {
  auto* tile = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  tile->get_style_context()->add_class("report-tile");
  tile->get_style_context()->add_class("tone-" + tone);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(20);
  image->set_halign(Gtk::ALIGN_START);
  setDecorative(*image);  // the tile's name says what it counts
  auto* v = makeText(value, {"report-tile-value"});
  v->set_name(name);
  v->set_xalign(0);
  v->set_ellipsize(Pango::ELLIPSIZE_END);
  auto* l = makeText(label, {"q-caption"});
  l->set_xalign(0);
  tile->pack_start(*image, Gtk::PACK_SHRINK);
  tile->pack_start(*v, Gtk::PACK_SHRINK);
  tile->pack_start(*l, Gtk::PACK_SHRINK);
  setAccessibleName(*tile, label + ": " + value);
  tile->show_all();
  return tile;
}

Gtk::Box* tileRow(Gtk::Widget* a, Gtk::Widget* b) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  // Gives both tiles the same width however long their texts are.
  row->set_homogeneous(true);
  row->pack_start(*a, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*b, Gtk::PACK_EXPAND_WIDGET);
  row->show();
  return row;
}

// share is a fraction from 0 to 1. The parts take their names from the row's: "report.pauses.0"
// has the children "report.pauses.0.title", ".value" and ".bar".
Gtk::Widget* sectionRow(const std::string& icon, const std::string& title, const std::string& value,
                        double share, const std::string& tone, const std::string& name) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  row->set_name(name);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
  image->get_style_context()->add_class("tone-" + tone);
  setDecorative(*image);  // the row's name says what it counts
  auto* t = makeText(title);
  t->set_name(name + ".title");
  t->set_xalign(0);
  t->set_ellipsize(Pango::ELLIPSIZE_END);
  auto* v = makeText(value);
  v->set_name(name + ".value");
  line->pack_start(*image, Gtk::PACK_SHRINK);
  line->pack_start(*t, Gtk::PACK_EXPAND_WIDGET);
  line->pack_end(*v, Gtk::PACK_SHRINK);
  row->pack_start(*line, Gtk::PACK_SHRINK);
  auto* bar = Gtk::make_managed<ShareBar>(share, tone);
  bar->set_name(name + ".bar");
  // Starts the bar under the title: 16 pixels of menu-size icon plus the line's spacing of 10.
  bar->set_margin_start(26);
  row->pack_start(*bar, Gtk::PACK_SHRINK);
  setAccessibleName(*row, title + ": " + value);
  row->show_all();
  return row;
}

Gtk::Label* heading(const std::string& text, const std::string& name) {
  auto* h = makeText(text, {"q-heading"});
  h->set_name(name);
  h->set_xalign(0);
  h->set_margin_top(10);
  return h;
}

}  // namespace

// Percentage of total rounded to a whole number, with halves going up: 1 of 8 is 12.5 and gives
// 13. Each option is rounded by itself, so a list need not add up to 100; three options with 1 of
// 3 each show 33.
long long optionPercent(const Json& count, const Json& total) {
  long long t = total.is_number() && total.get<double>() > 0 ? truncated(total) : 0;
  long long c = count.is_number() ? truncated(count) : 0;
  // Covers a total that is absent, not a number, zero or negative, and also one such as 0.5 that
  // truncates to 0; the division below needs at least 1.
  if (t < 1) return 0;
  return std::llround(static_cast<double>(c) * 100.0 / static_cast<double>(t));
}

// ---------------------------------------------------------------------------
// Page

AgentReportScreen::AgentReportScreen(QuoltApi& a, std::string agent, std::string name, ReportClock clock)
    : api(a), agentNumber(std::move(agent)), displayName(std::move(name)), clock_(std::move(clock)) {
  installHistoryCss();
  set_name("report");
  // Must be set before the redraw at the end of the constructor, which writes the period into its
  // label.
  period_ = quickPeriod(0, clock_);

  auto* range = Gtk::make_managed<IconButton>("x-office-calendar-symbolic", "Per\u00EDodo", "report.range");
  range->signal_clicked().connect([this] { spawn(pickRange()); });
  TitleBar* bar = addBackBar(*this, "Relat\u00F3rio do agente");
  bar->addAction(*range);
  refresh_ = addRefreshAction(*bar, "report", [this] {
    if (!loadState_.loading) spawn(load());
  });

  auto* periodRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 2);
  periodRow->set_margin_start(16);
  periodRow->set_margin_end(8);
  periodRow->set_margin_top(6);
  periodRow->set_margin_bottom(6);
  periodLabel_ = makeText("", {"q-heading"});
  periodLabel_->set_name("report.period");
  periodLabel_->set_xalign(0);
  periodRow->pack_start(*periodLabel_, Gtk::PACK_EXPAND_WIDGET);
  for (int days : {0, 7, 30}) {
    auto* b = Gtk::make_managed<ActionButton>(days == 0 ? "Hoje" : std::to_string(days) + "d",
                                              ButtonStyle::Text, "", "report.quick." + std::to_string(days));
    b->signal_clicked().connect([this, days] { quick(days); });
    periodRow->pack_start(*b, Gtk::PACK_SHRINK);
  }
  pack_start(*periodRow, Gtk::PACK_SHRINK);
  pack_start(*makeDivider(), Gtk::PACK_SHRINK);

  reportSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  body_ = addLoadStateBody(*this, "report", "", *makeScrolling(*reportSlot_));

  show_all_children();
  redraw();
}

// Only the first showing loads. Later ones keep the report on screen, and the agent renews it with
// the refresh button or a new period.
void AgentReportScreen::onShown() {
  if (started_) return;
  started_ = true;
  spawn(load());
}

// Not a coroutine itself, so the dates are read from period_ at the moment of the call and a later
// change of period does not alter this request. The version goes up together with the stored
// answer, which is how redraw learns that there is something new to draw.
Task<void> AgentReportScreen::load() {
  return loadState_.run(
      api.getAgentReport(agentNumber, d(period_.first), d(period_.last)),
      [this](Json answer) {
        report_ = std::move(answer);
        ++reportVersion_;
      },
      [this] { redraw(); });
}

// Unlike the refresh button, this does not check for a load in progress, since a new period needs
// a request of its own. The redraw before it shows the new dates without waiting for the answer.
void AgentReportScreen::quick(int days) {
  period_ = quickPeriod(days, clock_);
  redraw();
  spawn(load());
}

Task<void> AgentReportScreen::pickRange() {
  PageStack* pages = stack();
  if (!pages) co_return;
  std::optional<DateRange> picked = co_await pickDateRange(*pages, period_, {2020, 1, 1}, {2035, 1, 1});
  // Closing the picker without a choice leaves the period and the report as they were.
  if (!picked) co_return;
  period_ = *picked;
  redraw();
  spawn(load());
}

void AgentReportScreen::redraw() {
  periodLabel_->set_text(d(period_.first) + "  \u2192  " + d(period_.last));
  refresh_->set_sensitive(!loadState_.loading);
  body_->show(loadState_.loading, loadState_.error, !report_);
  // Changes of period, loading or error do not touch the report's widgets; only a new answer has
  // them rebuilt.
  if (drawnVersion_ != reportVersion_) drawReport();
}

void AgentReportScreen::drawReport() {
  // Noted before the early return below, so that a missing report is not tried again at every
  // redraw.
  drawnVersion_ = reportVersion_;
  discardLater(reportColumn_);  // gtkmm would keep the old column alive
  // Cleared at once, because the return below would otherwise leave a pointer to a discarded
  // widget for the next call to discard again.
  reportColumn_ = nullptr;
  if (!report_) return;
  const Json& r = *report_;
  // References into report_ or to the shared empty object; they are used only within this call,
  // while report_ stays unchanged.
  const Json &connection = sub(r, "connection"), &available = sub(r, "available"), &breaks = sub(r, "breaks"),
             &calls = sub(r, "calls"), &tabulations = sub(r, "tabulations");

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  column->set_name("report.body");
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(12);
  column->set_margin_bottom(20);
  auto* name = makeText(displayName, {"report-name"});
  name->set_name("report.name");
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  auto* agent = makeText("Agente " + textOr(r, "agent", "-"), {"q-dim"});
  agent->set_name("report.agent");
  agent->set_xalign(0);
  column->pack_start(*name, Gtk::PACK_SHRINK);
  column->pack_start(*agent, Gtk::PACK_SHRINK);

  // The tiles show the report's own texts; times and the hourly rate are not calculated here.
  column->pack_start(*tileRow(figureTile("Tempo logado", textOr(connection, "hms", "00:00:00"),
                                         "task-due-symbolic", "blue", "report.tile.logged"),
                              figureTile("Dispon\u00EDvel", textOr(available, "hms", "00:00:00"),
                                         "checkbox-checked-symbolic", "green", "report.tile.available")),
                     Gtk::PACK_SHRINK);
  column->pack_start(*tileRow(figureTile("Atendidas", textOr(calls, "answered", "0"),
                                         "call-incoming-symbolic", "teal", "report.tile.answered"),
                              figureTile("Total chamadas", textOr(calls, "total", "0"), "call-start-symbolic",
                                         "indigo", "report.tile.total")),
                     Gtk::PACK_SHRINK);
  column->pack_start(
      *tileRow(figureTile("Em pausa", textOr(breaks, "total_hms", "00:00:00"),
                          "media-playback-pause-symbolic", "orange", "report.tile.paused"),
               figureTile("Chamadas/h", textOr(calls, "per_hour", "0"), "power-profile-performance-symbolic",
                          "purple", "report.tile.perhour")),
      Gtk::PACK_SHRINK);

  // A count of 0 hides the line. The JSON comparison is by numeric value, so 0.0 counts as 0 too,
  // but the text "0" does not.
  if (const Json* sessions = member(connection, "sessions"); sessions && *sessions != Json(0)) {
    auto* line = makeText(textOf(*sessions) +
                              " sess\u00E3o(\u00F5es)  \u00B7  1\u00AA: " + textOr(connection, "first", "-") +
                              "  \u00B7  \u00FAltima: " + textOr(connection, "last", "-"),
                          {"q-caption"});
    line->set_name("report.sessions");
    line->set_xalign(0);
    line->set_line_wrap(true);
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }

  // Bars: each row's share of the section's largest count.
  auto largest = [](const Json& items) {
    // Starting from 0 means a list without usable counts yields 0, and share then returns 0
    // instead of dividing by it. Counts of 8, 4 and 2 give bars of 1, 0.5 and 0.25.
    long long top = 0;
    for (const Json& e : items) top = std::max(top, truncated(at(e, "count")));
    return top;
  };
  auto share = [](long long n, long long of) { return of > 0 ? static_cast<double>(n) / of : 0.0; };

  const Json& byType = list(breaks, "by_type");
  if (!byType.empty()) {
    column->pack_start(*heading("Pausas por tipo", "report.pauses"), Gtk::PACK_SHRINK);
    long long top = largest(byType);
    for (size_t i = 0; i < byType.size(); ++i) {
      const Json& e = byType[i];
      // The bar compares how often each type was used, not how long it lasted, though the text
      // shows both. Rows are named by position, since the type is free text and might repeat.
      column->pack_start(
          *sectionRow("media-playback-pause-symbolic", textOr(e, "break", "-"),
                      textOr(e, "hms", "-") + "  (" + textOr(e, "count", "-") + "x)",
                      share(truncated(at(e, "count")), top), "orange", "report.pauses." + std::to_string(i)),
          Gtk::PACK_SHRINK);
    }
  }
  const Json& byStatus = list(calls, "by_status");
  if (!byStatus.empty()) {
    column->pack_start(*heading("Chamadas por status", "report.statuses"), Gtk::PACK_SHRINK);
    long long top = largest(byStatus);
    for (size_t i = 0; i < byStatus.size(); ++i) {
      const Json& e = byStatus[i];
      column->pack_start(*sectionRow("call-start-symbolic", textOr(e, "status", "-"), textOr(e, "count", "-"),
                                     share(truncated(at(e, "count")), top), "indigo",
                                     "report.statuses." + std::to_string(i)),
                         Gtk::PACK_SHRINK);
    }
  }
  const Json& byOption = list(tabulations, "by_option");
  if (!byOption.empty()) {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    header->pack_start(*heading("Tabula\u00E7\u00F5es (formul\u00E1rio)", "report.options"),
                       Gtk::PACK_EXPAND_WIDGET);
    auto* total = makeText("total " + textOr(tabulations, "total", "0"), {"q-caption"});
    total->set_name("report.options.total");
    total->set_valign(Gtk::ALIGN_END);
    header->pack_end(*total, Gtk::PACK_SHRINK);
    header->show_all();
    column->pack_start(*header, Gtk::PACK_SHRINK);
    // Here the bars show each option's part of the total, not of the largest count as in the
    // sections above. A count of 3 with a total of 12 reads "3  (25%)" and fills a quarter of its
    // bar; a count that is not a number is shown as 0.
    const Json totalValue = at(tabulations, "total");
    for (size_t i = 0; i < byOption.size(); ++i) {
      const Json& e = byOption[i];
      const Json count = at(e, "count");
      long long percent = optionPercent(count, totalValue);
      column->pack_start(*sectionRow("view-list-bullet-symbolic", textOr(e, "option", "-"),
                                     std::to_string(count.is_number() ? truncated(count) : 0) + "  (" +
                                         std::to_string(percent) + "%)",
                                     percent / 100.0, "teal", "report.options." + std::to_string(i)),
                         Gtk::PACK_SHRINK);
    }
  }
  // These widgets are made after the constructor's show_all_children, so they must be shown here.
  column->show_all();
  reportSlot_->pack_start(*column, Gtk::PACK_SHRINK);
  // Remembered so that the next drawReport can discard this column before it adds a new one.
  reportColumn_ = column;
}

}  // namespace quolt
