// The company behind the call: found by CNPJ, e-mail or telephone, its
// registry data, whether it already is a billing (WHMCS) client, its
// registration there linked to the call, a template e-mail to it, and its
// page in the billing system's administration area.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/customer_rules.h"
#include "core/quolt_api.h"
#include "ui/controls.h"
#include "ui/page.h"

namespace quolt {

class CustomerRegisterScreen : public Page {
 public:
  CustomerRegisterScreen(QuoltApi& api, std::string agentNumber, std::optional<long long> callId,
                         std::optional<std::string> cnpj, std::optional<std::string> phone,
                         std::optional<long long> campaignId);
  void onShown() override;

  Task<void> buscar();
  void pickMatch(const Json& match);
  Task<void> consultar();
  Task<void> cadastrar();
  Task<void> enviarEmail();
  void abrirWhmcs();

 private:
  void redraw();
  void drawMatches();
  void drawResult();
  void setKind(int index);
  Task<std::optional<std::string>> chooseTemplate();

  QuoltApi& api;
  const std::string agentNumber;
  const std::optional<long long> callId;
  const std::optional<std::string> phone;
  const std::optional<long long> campaignId;

  std::string kind = "cnpj";
  bool searching = false;
  std::vector<Json> matches;
  bool busy = false;
  std::optional<std::string> error;
  std::optional<Json> details;
  std::optional<long long> clientId;
  std::optional<std::string> clientName;
  std::optional<std::string> adminBase;
  bool existingClient = false;
  std::vector<std::string> templates;

  // Only the latest search and the latest lookup count.
  unsigned searchSeq_ = 0;
  unsigned lookupSeq_ = 0;

  // What the result section was last built from.
  struct ResultView {
    std::optional<Json> details;
    std::optional<long long> clientId;
    std::optional<std::string> clientName, adminBase;
    bool existingClient = false;
    bool operator==(const ResultView&) const = default;
  };
  std::optional<ResultView> drawnResult_;
  unsigned matchesShape_ = 0, drawnMatches_ = ~0u;

  TextField* search_ = nullptr;
  IconButton* searchGo_ = nullptr;
  ProgressRing* searchRing_ = nullptr;
  Gtk::Box matchesSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  TextField* cnpj_ = nullptr;
  ProgressRing* busyRing_ = nullptr;
  Gtk::Label* errorLabel_ = nullptr;
  Gtk::Box resultSlot_{Gtk::ORIENTATION_VERTICAL, 10};
  std::vector<ActionButton*> busyButtons_;  // in the result section
};

}  // namespace quolt
