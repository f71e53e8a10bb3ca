// Free-form notes on the call in progress: pairs of a field name and a value
// that the server keeps with the call id.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"
#include "ui/side_page.h"

namespace quolt {

class CallInfoScreen : public Page {
 public:
  CallInfoScreen(QuoltApi& api, long long callId, std::optional<std::string> phone);
  void onShown() override;

  Task<void> load();
  Task<void> add();
  Task<void> remove(long long id);
  void toast(const std::string& text);

  bool loading() const { return loadState_.loading; }
  bool busy() const { return busy_; }

 private:
  void redraw();
  void drawEntries();

  QuoltApi& api;
  const long long callId;
  const std::optional<std::string> phone;

  std::vector<Json> entries_;
  LatestLoad loadState_;
  bool busy_ = false, started_ = false;
  unsigned entriesVersion_ = 0, drawnVersion_ = ~0u;
  std::vector<IconButton*> removeButtons_;  // with the id each one removes
  std::vector<long long> removeIds_;

  IconButton* refresh_ = nullptr;
  TextField* campo_ = nullptr;
  TextField* valor_ = nullptr;
  ActionButton* addButton_ = nullptr;
  LoadStateBody* body_ = nullptr;
  RowList* list_ = nullptr;
};

}  // namespace quolt
