// The agent's campaigns (CampaignsScreen) and the page that changes one
// campaign's dialling settings and script (CampaignEditScreen).
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/pickers.h"
#include "ui/side_page.h"

namespace quolt {

// Binds the API by reference, so that object must outlive the page.
class CampaignsScreen : public Page {
 public:
  CampaignsScreen(QuoltApi& api, std::string agentNumber);
  void onShown() override;

  Task<void> load();

 private:
  Task<void> openCampaign(IdName campaign);
  void redraw();

  QuoltApi& api;
  const std::string agentNumber;

  std::vector<IdName> campaigns;
  LatestLoad loadState;

  // These pointers start null and must be set before anything draws through them.
  IconButton* refresh_ = nullptr;
  RowList* list_ = nullptr;
  LoadStateBody* view_ = nullptr;
};

class CampaignEditScreen : public Page {
 public:
  CampaignEditScreen(QuoltApi& api, long long campaignId, std::string campaignName);
  void onShown() override;

  Task<void> load();
  Task<void> save();
  // One coroutine serves both ends of the range; `start` tells which one is being chosen.
  Task<void> pickTime(bool start);
  Task<void> pickDate(bool start);

  // How stored values are read and times written back.
  static std::optional<TimeOfDay> parseTime(const std::optional<std::string>& text);
  static std::optional<std::string> dateOnly(const std::optional<std::string>& text);
  static std::string fmtTime(TimeOfDay time);

 private:
  // Gives back two widgets: the button as the result and, through the pointer reference `value`,
  // the label to be filled later. A field such as startTimeText_ can be passed there, so its text
  // can change without rebuilding the tile.
  Gtk::Button* pickTile(const std::string& label, const std::string& icon, const std::string& name,
                        Gtk::Label*& value);
  void redraw();

  QuoltApi& api;
  const long long campaignId;
  const std::string campaignName;

  // True from construction, so the page counts as loading before its first read begins.
  bool loading = true;
  bool loaded = false;  // a read has succeeded
  bool saving = false;
  std::optional<std::string> error;
  bool active = true;
  // An empty optional means no time, which keeps it apart from midnight, a real value of 00:00.
  std::optional<TimeOfDay> startTime, endTime;
  // Dates stay as text, the form dateOnly() returns, while times are held parsed.
  std::optional<std::string> startDate, endDate;

  LoadStateBody* view_ = nullptr;
  SwitchRow* active_ = nullptr;
  TextField* attempts_ = nullptr;
  TextField* script_ = nullptr;
  Gtk::Button *startTimeTile_ = nullptr, *endTimeTile_ = nullptr;
  Gtk::Button *startDateTile_ = nullptr, *endDateTile_ = nullptr;
  Gtk::Label *startTimeText_ = nullptr, *endTimeText_ = nullptr;
  Gtk::Label *startDateText_ = nullptr, *endDateText_ = nullptr;
  Gtk::Label* error_ = nullptr;
  ActionButton* save_ = nullptr;
};

}  // namespace quolt
