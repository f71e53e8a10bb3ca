// The signed-in agent's latest calls (at most 100), optionally filtered by
// telephone number. From a row: call the number again in the same campaign,
// listen to the recording, have it transcribed, read the disposition fields.
#pragma once

#include <gtkmm.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json_read.h"
#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/side_page.h"

namespace quolt {

using FieldList = std::vector<std::pair<std::string, std::string>>;  // key → value text, in order

// What one history row shows, derived from the server's map.
struct HistoryRowView {
  std::string phone, status, campaign, start, duration;
  bool hasRecording = false;
  long long callId = 0;
  FieldList fields;
  bool hasFields = false;

  static HistoryRowView from(const Json& row);
  // Campaign, start, "{duration}s" and status, the empty ones left out.
  std::string subtitle() const;
};

enum class StatusColor { Red, Green, Grey };
StatusColor statusColor(const std::string& status);

class HistoryScreen : public Page {
 public:
  HistoryScreen(QuoltApi& api, std::string agentNumber);
  void onShown() override;
  // Its answer usually comes within moments: the page is shown with its rows.
  bool waitsForContent() const override { return true; }

  Task<void> load();
  Task<void> retornar(long long callId, std::string phone);
  Task<void> playRecording(long long callId, std::string phone);
  Task<void> transcrever(long long callId, std::string phone);
  void showFields(const std::string& phone, const FieldList& fields);
  void copy(const std::string& label, const std::string& text);

  // For tests and tools: the rows as last received, and whether a load runs.
  const std::vector<Json>& rows() const { return rows_; }
  bool loading() const { return loading_; }
  // How many of them have their row in the list yet (they come in batches).
  size_t rowsShown() const { return built_; }

 private:
  void redraw();
  void drawRows();
  Task<void> drawRest(unsigned version);
  Gtk::Widget* appendRow();
  int listHeight();
  Gtk::Widget* buildRow(const HistoryRowView& v, size_t index);
  int actionsWidth();

  QuoltApi& api;
  const std::string agentNumber;

  std::vector<Json> rows_;
  bool loading_ = true;
  std::optional<std::string> error_;
  bool started_ = false;
  unsigned loadSeq_ = 0;      // the load whose answer counts
  unsigned rowsVersion_ = 0;  // moves on with every answer that replaces the rows
  unsigned drawnVersion_ = ~0u;
  size_t built_ = 0;  // rows of rows_ in the list so far
  int actionsWidth_ = 0;

  IconButton* refresh_ = nullptr;
  TextField* filter_ = nullptr;
  LoadStateBody* body_ = nullptr;
  Gtk::Box* list_ = nullptr;       // the rows, in groups of lists of a few dozen each
  std::vector<Gtk::Box*> groups_;  // the lists, ten to a group
  RowList* chunk_ = nullptr;       // the one that takes the next row
  Glib::RefPtr<Gtk::Adjustment> rowsAdjustment_;
};

}  // namespace quolt
