// The exchange's do-not-call list: block a number (normally the current
// call's) and take numbers off it.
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

class DncScreen : public Page {
 public:
  // One active entry as the list shows it.
  struct Entry {
    long long id = 0;  // 0: cannot be removed
    std::string number, date;
    bool operator==(const Entry&) const = default;
  };
  // The active entries of a server list, in its order.
  static std::vector<Entry> shownEntries(const std::vector<Json>& list);

  DncScreen(QuoltApi& api, std::optional<std::string> phone, std::optional<long long> callId);
  void onShown() override;

  Task<void> load();
  Task<void> block();
  Task<void> remove(long long id, std::string number);

 private:
  void redraw();
  void drawList();

  QuoltApi& api;
  const std::optional<long long> callId;

  std::vector<Entry> entries;
  LatestLoad loadState;
  bool busy = false;

  IconButton* refresh_ = nullptr;
  TextField* number_ = nullptr;
  ActionButton* block_ = nullptr;
  RowList* list_ = nullptr;
  LoadStateBody* view_ = nullptr;
  std::vector<IconButton*> removeButtons_;
};

}  // namespace quolt
