// QuoltApi: the client of the server's REST API (JSON under AppConfig's
// apiBase, header X-API-Key), one per process.
//
// Every request method is awaited on the main loop: `co_await api.getBreaks()`.
// Errors it raises:
//   ApiException     the server's refusal; what() is the message to show as is
//   TransportError   no answer (bad address, refused, TLS, redirects)
//   DataFormatError  an answer whose "data" has the wrong kind (json_read.h)
//   TimeoutError     a time limit passed (crm* and transcribeCall only)
//   CancelledError   the QuoltApi was destroyed while the request ran
// Results that no record describes are JSON objects (string-keyed maps).
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_config.h"
#include "core/async.h"
#include "core/http.h"
#include "core/json_read.h"
#include "core/models.h"

namespace quolt {

// The server refused or answered badly; `message` is shown to the user unchanged.
class ApiException : public std::runtime_error {
 public:
  explicit ApiException(std::string msg) : std::runtime_error(msg), message(std::move(msg)) {}
  std::string message;
};

// Disposition values: field id → text, in the form's order.
using FormValues = std::vector<std::pair<long long, std::string>>;

// The product keeps these; tests shorten them.
struct ApiTimeLimits {
  std::chrono::milliseconds crm = std::chrono::seconds(60);
  std::chrono::milliseconds transcribe = std::chrono::seconds(180);
};

class QuoltApi {
 public:
  using TimeLimits = ApiTimeLimits;

  // `config` is read at every request, so a changed address or key applies at once.
  explicit QuoltApi(AppConfig& config, TimeLimits limits = {});
  QuoltApi(const QuoltApi&) = delete;
  QuoltApi& operator=(const QuoltApi&) = delete;

  // --- Mechanics shared by every endpoint -----------------------------------
  std::string uri(std::string_view path) const;  // apiBase + path, as text
  HttpHeaders headers() const;                   // X-API-Key, Content-Type, Accept
  // The envelope check: the object on success, else ApiException.
  static Json decode(const HttpResponse& response);
  // Trust this PEM file instead of the system's certificates (tests).
  void setTlsCaFile(const std::string& path) { http_.setTlsCaFile(path); }

  // --- Session, agent login and channels -------------------------------------
  Task<bool> ping();            // GET /health without headers: status is 200
  Task<bool> validateApiKey();  // GET /extensions: status is not 401
  Task<AuthResult> authLogin(std::string username, std::string password);
  Task<void> agentLogin(std::string ramal);
  Task<void> agentLoginExternal(std::string agentNumber, std::string external);
  Task<std::string> getAgentLiveStatus(std::string agentNumber);
  static bool isLoggedInStatus(std::string_view status);
  Task<void> agentLogout(std::string ramal);
  Task<void> logoutAgent(std::string agentNumber);
  Task<std::vector<Json>> getChannels();
  Task<void> hangupChannel(std::string id);
  // Hangs up the extension's first matching channel; false when none matched.
  Task<bool> hangupAgentCall(std::string ramal);

  // --- Live call and console ---------------------------------------------------
  Task<CurrentCall> getCurrentCall(std::string agent);
  Task<std::optional<CurrentCall>> getPendingTab(std::string agent);
  Task<std::vector<FormField>> getFormFields(long long formId);
  Task<void> saveDisposition(long long campaignId, long long callId, bool incoming, bool endCall = false,
                             std::optional<FormValues> form = std::nullopt);
  Task<void> pause(std::string agent, long long breakId);
  Task<void> unpause(std::string agent);
  Task<std::vector<BreakType>> getBreaks();
  Task<void> transferCall(std::string agent, std::string extension, bool assisted);
  Task<Json> getCampaign(long long id);
  Task<std::vector<Json>> getMyCampaignsFull(std::string agent);
  Task<std::vector<IdName>> getMyCampaigns(std::string agent);

  // --- History, recordings, transcription, call notes, agent report ------------
  Task<std::vector<Json>> getAgentHistory(std::string agent, std::optional<std::string> phone = std::nullopt);
  // The streaming address of a recording; carries the API key: never show it.
  std::string recordingUrl(long long callId, std::string_view agent) const;
  Task<Json> transcribeCall(long long callId, std::string agent);  // 180 s limit
  Task<Json> requeueCall(long long callId, std::string agent);
  Task<std::vector<Json>> getCallInfo(long long callId);
  Task<void> addCallInfo(long long callId, std::string campo, std::string valor);
  Task<void> removeCallInfo(long long id);
  Task<Json> getAgentReport(std::string agent, std::optional<std::string> from = std::nullopt,
                            std::optional<std::string> to = std::nullopt);

  // --- Campaign maintenance ----------------------------------------------------
  // `changes` is a JSON object sent as it is, keys in its order.
  Task<void> updateCampaign(long long id, Json changes);
  Task<void> addCampaignContact(long long id, std::string nome, std::string phone);

  // --- Customer records ("/crm", 60 s limit) -----------------------------------
  // `params` (a JSON object or null) follow "action", "agent" and "campaign".
  Task<Json> crm(std::string action, std::string agent, std::optional<long long> campaign,
                 Json params = nullptr, bool post = false);
  Task<std::vector<Json>> crmConsulta(std::string agent, std::string tipo, std::string q,
                                      std::optional<long long> callid, std::optional<long long> campaign);
  Task<Json> crmCnpjDetalhe(std::string agent, std::string cnpj, std::optional<long long> campaign);
  Task<Json> crmEmailCheck(std::string agent, std::string email, std::optional<long long> campaign);
  Task<Json> crmCadastrar(std::string agent, std::string cnpj, std::optional<long long> callid,
                          std::optional<long long> campaign, std::string email, std::string phonenumber);
  Task<std::vector<std::string>> crmTemplates(std::string agent, std::optional<long long> campaign);
  Task<Json> crmSendEmail(std::string agent, long long clientid, std::string templateName,
                          std::optional<long long> campaign);

  // --- WhatsApp ----------------------------------------------------------------
  static std::string waQ(std::optional<long long> campaignId);  // "?campaign_id=N" or ""
  Task<std::vector<WaInbox>> getWaInboxes(std::optional<long long> campaignId);
  Task<std::vector<WaCanned>> getWaCanned(std::optional<long long> campaignId);
  Task<std::vector<IdName>> getWaMacros(std::optional<long long> campaignId);
  // The link the server returns, if any.
  Task<std::optional<std::string>> sendWhatsapp(std::optional<long long> campaignId, long long inboxId,
                                                std::optional<long long> macroId, std::string message,
                                                std::optional<std::string> name, std::string phone);

  // --- Callback scheduling, do-not-call list, extension DID --------------------
  // Dates YYYY-MM-DD, time HH:MM:SS; the end time is always 23:59:59.
  Task<void> scheduleCall(std::string agent, std::optional<long long> callId, std::string dateEnd,
                          std::string dateInit, std::string contactName, std::optional<std::string> newPhone,
                          bool sameAgent, std::string timeInit);
  Task<std::vector<Json>> getDnc();
  Task<void> blockDnc(std::string number, std::optional<long long> callId);
  Task<void> removeDnc(long long id);
  Task<Json> getRamalDid(std::string ext);
  Task<void> setRamalDid(std::string ext, std::string did);
  Task<void> clearRamalDid(std::string ext);

 private:
  Task<HttpResponse> raw(std::string method, std::string path, std::optional<Json> body, bool withHeaders,
                         std::optional<std::chrono::milliseconds> limit);
  // Sends with the standard headers and decodes the envelope.
  Task<Json> call(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt);

  AppConfig& config_;
  TimeLimits limits_;
  HttpClient http_;
};

}  // namespace quolt
