// The simulated exchange: users, agents, campaigns, calls, history and the
// rest, kept in memory, plus the scenario that makes calls arrive. The REST
// and ECCP sides both read and change this one state. Its rules live in one
// source per service, named after the REST group it answers (world_agents,
// world_calls, world_campaigns, world_history, world_dnc, world_services).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim_common.h"

namespace quolt::sim {

struct Timing {
  double speed = 1.0;  // every delay below is divided by it
  int pinDelayMs = 4000;
  int callGapMinMs = 20000, callGapMaxMs = 40000;
  int callMinMs = 25000, callMaxMs = 70000;
  int transcribeDelayMs = 3000;
  int assistedTransferMs = 2500;
  int scaled(int ms) const { return static_cast<int>(ms / (speed > 0 ? speed : 1.0)); }
};

struct User {
  std::string username, password, description;
  std::optional<std::string> ramal;
  std::vector<std::string> groups;
};

enum class LoginState { Off, Ringing, On };

struct Agent {
  std::string number, name, extension;
  bool active = true;
  std::string reason;  // why it is inactive
  LoginState login = LoginState::Off;
  std::string external;      // external number while logged in on one
  std::string loginChannel;  // ringing or external login channel ("" when none)
  std::string loginUniqueid;
  guint pinTimer = 0;
  bool paused = false;
  int breakId = 0;
  int64_t pauseStart = 0;
  std::optional<long> callId;  // the live call
  std::vector<long> pending;   // calls owing a disposition, oldest first
  guint nextCallTimer = 0;
};

struct Contact {
  long id = 0;
  std::string phone;
  Json fields = Json::object();
  bool called = false;
};

struct Campaign {
  int id = 0;
  std::string name, type;  // "outgoing" or "incoming"
  std::string queue;
  Json settings = Json::object();  // estatus, retries, hours, dates, script
  bool wa = true, crm = true;
  std::vector<int> formIds;
  std::vector<std::string> agents;
  std::vector<Contact> contacts;
  bool isActive() const;
};

struct Call {
  long id = 0;
  std::string agent, type;  // "incoming" or "outgoing"
  std::optional<int> campaignId;
  std::string phone, contactName;
  Json fields = Json::object();
  int64_t queueStart = 0, linkStart = 0, end = 0;
  bool startTimeNull = false;  // an old row that only has its closing date
  std::string status;          // history status once ended
  bool live = false;
  bool disposed = false;
  Json disposition;  // field id text → value, once saved
  std::string channel, uniqueid, remoteChannel, trunk;
  guint endTimer = 0;
  bool hasRecording = false;
  bool requeued = false;
  Json rowOverride = Json::object();  // history row keys set as given (null: left out)
  long seconds() const;
};

struct Interval {
  std::string agent;
  int64_t start = 0, end = 0;  // end 0: still open
  int breakId = 0;             // pauses only
};

struct Note {
  long id = 0;
  long callId = 0;
  std::string campo, valor;
};

struct DncEntry {
  long id = 0;
  std::string callerId, dateIncome, status;
};

struct Company {
  Json data;  // registry record
};

struct BillingClient {
  long id = 0;
  std::string cnpj, nome, empresa, email;
};

// One unsolicited event for the ECCP side.
struct Event {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Options for an injected or scenario call.
struct CallSpec {
  std::string type = "incoming";
  std::optional<int> campaignId;
  bool noCampaign = false;  // a direct call outside every campaign
  std::string phone, name;
  int durationMs = -1;           // -1: scenario default; 0: until ended
  Json fields = Json::object();  // set over the generated customer fields (null: left out)
};

class World {
 public:
  World(Timing timing, std::string scenario, unsigned seed);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Timing timing;
  std::string scenario;    // "demo" (automatic calls) or "manual"
  std::string publicBase;  // "http://host:port", for links the server hands out
  std::function<void(const Event&)> onEvent;

  // Look-ups; the throwing ones raise SimError 404.
  const User* findUser(const std::string& name) const;
  Agent* findAgent(const std::string& number);
  Agent& agent(const std::string& number, ErrorShape shape = ErrorShape::Error);
  Agent* agentForExtension(const std::string& ext);
  Campaign& campaign(int id);
  Campaign* findCampaign(int id);
  Call* findCall(long id);
  const Json* form(int id) const;

  Json authLogin(const std::string& user, const std::string& password);
  Json extensions() const;

  // Agent login on the extension (external empty) or an external number.
  void startLogin(Agent& a, const std::string& external);
  void completeLogin(Agent& a);
  void logoutExtension(const std::string& ramal);
  void logoutAgent(Agent& a, const std::string& why);
  std::string liveStatus(const Agent& a) const;  // offline, online, oncall, paused
  Json liveStatusJson(const Agent& a) const;

  void pause(Agent& a, int breakId);
  void unpause(Agent& a);
  void transfer(Agent& a, const std::string& dest, bool assisted);
  Json schedule(Agent& a, const Json& body);

  Json channels() const;
  void hangupChannel(const std::string& id);

  Call& startCall(Agent& a, const CallSpec& spec);
  void endCall(Call& c, const std::string& status);
  Json callJson(const Call& c) const;
  Json currentCall(Agent& a) const;
  Json pendingTab(Agent& a) const;
  void saveDisposition(int campaignId, long callId, const Json& body);

  Json breaks() const;
  Json campaignJson(const Campaign& c) const;
  Json myCampaigns(const std::string& agent);
  void updateCampaign(Campaign& c, const Json& changes);
  Json addContacts(Campaign& c, const Json& body);

  Json history(const std::string& agent, const std::string& phone, int limit) const;
  Call& recordingCall(long callId, const std::string& agent);
  Json transcript(const Call& c) const;
  Json requeue(long callId, const std::string& agent);
  Json notes(long callId) const;
  long addNote(long callId, const std::string& campo, const std::string& valor);
  void removeNote(long id);
  Json report(const std::string& agent, int64_t from, int64_t toExclusive) const;

  Json crm(const std::string& action, const Json& params);
  // Control: the e-mail templates and the administration address the billing
  // system answers with (world_customer.cc).
  Json configureCrm(const Json& body);
  std::string whmcsAdmin() const;
  Json waInboxes() const;
  Json waCanned() const;
  Json waMacros() const;
  Json waSend(const Json& body);
  void checkWaCampaign(const Json& campaignId);

  Json dnc() const;
  long blockDnc(const std::string& number);
  void removeDnc(long id);
  bool isBlocked(const std::string& phone) const;

  Json ramalDid(const std::string& ext) const;
  void setRamalDid(const std::string& ext, const std::string& did);
  void clearRamalDid(const std::string& ext);

  // Everything, for the control interface.
  Json snapshot() const;

 private:
  void seed();
  void seedHistory(Agent& a, int days);
  void seedOddHistory(const std::string& agent);
  void emit(const std::string& name, std::vector<std::pair<std::string, std::string>> fields);
  void scheduleNextCall(Agent& a);
  void autoCall(Agent& a);
  bool available(const Agent& a) const;
  void openInterval(std::vector<Interval>& list, const std::string& agent, int breakId = 0);
  void closeInterval(std::vector<Interval>& list, const std::string& agent);
  Json customerFields(const Json& company, const std::string& person) const;
  std::string newUniqueid();
  std::string newChannel(const std::string& tech);
  int rnd(int lo, int hi);

  std::mt19937 rng_;
  std::vector<User> users_;
  std::map<std::string, Agent> agents_;
  std::map<std::string, std::string> extensionNames_;
  std::map<std::string, std::string> dids_;  // extension → DID
  std::map<int, Campaign> campaigns_;
  std::map<int, Json> forms_;
  Json breaks_ = Json::array();
  std::map<long, Call> calls_;
  std::vector<Interval> sessions_, pauses_;
  std::vector<Note> notes_;
  std::vector<DncEntry> dnc_;
  std::vector<Company> companies_;
  std::vector<BillingClient> clients_;
  std::vector<std::string> templates_;
  std::string whmcsAdmin_;               // empty: publicBase + "/whmcs/admin"
  std::map<long, Json> registeredWith_;  // client id → "callid" and "phonenumber" it was registered with
  Json callbacks_ = Json::array();
  Json waSent_ = Json::array();
  Json emailsSent_ = Json::array();
  long nextCallId_ = 5000, nextContactId_ = 1, nextNoteId_ = 1, nextDncId_ = 1, nextClientId_ = 101;
  long nextChannel_ = 0x2a, nextUniq_ = 1;
  long firstRunCallId_ = 0;  // calls from this id on happened in this run
  bool colleagueUp_ = true;  // a busy channel of extension 10011
};

}  // namespace quolt::sim
