// History, recordings, transcription, requeue, call notes and the report,
// console client against the simulator.
#include <gmock/gmock.h>

#include <cstdint>

#include "sim_fixture.h"

namespace quolt::test {
namespace {

// Reads four bytes, lowest first, whatever the byte order of the host: 24 00 00 00 in hex gives
// 36. The unsigned char step keeps bytes from 0x80 up from being sign-extended into the higher
// ones. The caller must make sure that at + 3 lies inside the string.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

TEST(SimHistory, RecordingIsPlayableAudioWithByteRanges) {
  SimProcess sim;
  auto rows = await(sim.api.getAgentHistory("1001"));
  ASSERT_FALSE(rows.empty());
  EXPECT_LE(rows.size(), 100u);
  Json row;
  // Accepts the flag as a boolean or as 1, and the last match wins. A call of at least 20 seconds
  // gives a body long enough for the range that starts at 5000; at 8000 bytes a second it has
  // 160000. With no match row stays null and the next check stops the test.
  for (const auto& r : rows)
    if ((r["has_recording"] == true || r["has_recording"] == 1) && r["duration"].get<long>() >= 20) row = r;
  ASSERT_TRUE(row.is_object());
  const long long id = row["id"];

  const std::string url = sim.api.recordingUrl(id, "1001");
  // The plus, slash and equals sign of the fixture's key must be escaped; a bare plus in a query
  // is commonly read as a space.
  EXPECT_THAT(url, testing::HasSubstr("apikey=e2e%2Bkey%2Fwith%3Dsigns"));
  HttpResponse full = sim.get(url);
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.mimeType, "audio/wav");
  // A plain PCM WAV header takes 44 bytes, so this ensures some audio and makes the header offsets
  // read below valid.
  ASSERT_GT(full.body.size(), 44u);
  EXPECT_EQ(full.body.substr(0, 4), "RIFF");
  EXPECT_EQ(full.body.substr(8, 4), "WAVE");
  // The RIFF size leaves out the first 8 bytes and the data size the whole header: a file of 16044
  // bytes holds 16036 at offset 4 and 16000 at offset 40.
  EXPECT_EQ(le32(full.body, 4), full.body.size() - 8);
  EXPECT_EQ(le32(full.body, 40), full.body.size() - 44);
  // Offset 28 holds the bytes per second. The division drops any part of a second, so 160000 data
  // bytes at 8000 give 20.
  EXPECT_EQ((full.body.size() - 44) / le32(full.body, 28), row["duration"].get<uint32_t>())
      << "as long as the call";

  struct Case {
    const char* range;
    int status;
    size_t from, length;
  };
  const size_t n = full.body.size();
  // from and length describe the expected slice of the full body. Both ends of a range are
  // inclusive, so 100-199 is 100 bytes, and -10 means the last ten. A request for several ranges
  // gets the whole file with status 200.
  const Case cases[] = {{"bytes=100-199", 206, 100, 100},
                        {"bytes=-10", 206, n - 10, 10},
                        {"bytes=5000-", 206, 5000, n - 5000},
                        {"bytes=0-1,5-6", 200, 0, n}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    HttpResponse part = sim.get(url, {{"Range", c.range}});
    EXPECT_EQ(part.status, c.status);
    // Compared as a boolean so that a failure does not print binary audio.
    EXPECT_TRUE(part.body == full.body.substr(c.from, c.length));
  }
  // Valid offsets run from 0 to n - 1, so a range starting at n cannot be satisfied.
  EXPECT_EQ(sim.get(url, {{"Range", "bytes=" + std::to_string(n) + "-"}}).status, 416);
  EXPECT_EQ(sim.get(sim.api.recordingUrl(id, "1002")).status, 404) << "another agent's call";

  Json t = await(sim.api.transcribeCall(id, "1001"));
  EXPECT_THAT(t.value("text", ""), testing::HasSubstr("Agente:"));
}

TEST(SimHistory, PhoneFilterTravelsEncodedAndMatchesDigits) {
  SimProcess sim;
  sim.loginAgent("1001");
  sim.injectCall({{"agent", "1001"}, {"type", "incoming"}, {"phone", "4133221100"}});
  ASSERT_EQ(sim.control("POST", "/sim/call/end", {{"agent", "1001"}}).status, 200);
  // Marks the log's position before the history request, so that this request is the first entry
  // returned for since.
  long last = sim.control("GET", "/sim/log").body["data"]["last"];
  // The filter is typed with a space, while the injected number 4133221100 contains its digits
  // 41332211 without one.
  auto rows = await(sim.api.getAgentHistory("1001", "4133 2211"));
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_THAT(r["phone"].get<std::string>(), testing::HasSubstr("41332211"));
  auto log = sim.control("GET", "/sim/log?since=" + std::to_string(last)).body["data"]["requests"];
  ASSERT_FALSE(log.empty());
  // The exact string also fixes the order of the parameters, the default limit of 100 and the
  // space sent as %20.
  EXPECT_EQ(log[0]["query"], "agent=1001&limit=100&phone=4133%202211");
}

TEST(SimHistory, RequeueNotesAndReportFollowWhatHappened) {
  SimProcess sim;
  sim.loginAgent("1001");
  std::vector<long long> ids;
  // Each call is ended before the next is injected, which leaves the agent free. The first id
  // serves the repeated requeue and the second the inactive campaign.
  for (int i = 0; i < 2; ++i) {
    ids.push_back(sim.injectCall({{"agent", "1001"}, {"type", "outgoing"}, {"campaign_id", 1}})["call_id"]
                      .get<long long>());
    ASSERT_EQ(sim.control("POST", "/sim/call/end", {{"agent", "1001"}}).status, 200);
  }

  Json first = await(sim.api.requeueCall(ids[0], "1001"));
  EXPECT_EQ(first["already"], false);
  EXPECT_EQ(first["campaign_active"], true);
  EXPECT_EQ(await(sim.api.requeueCall(ids[0], "1001"))["already"], true);
  // Switches the campaign off between the requeues: the second call is still accepted, but the
  // answer reports the campaign as inactive. The line break in the script must survive the round
  // trip.
  await(sim.api.updateCampaign(1, {{"estatus", "I"}, {"script", "Roteiro novo\nsegunda linha"}}));
  EXPECT_EQ(await(sim.api.requeueCall(ids[1], "1001"))["campaign_active"], false);
  EXPECT_EQ(await(sim.api.getCampaign(1))["script"], "Roteiro novo\nsegunda linha");

  await(sim.api.addCallInfo(ids[0], "Observação", "Cliente prefere à tarde"));
  auto notes = await(sim.api.getCallInfo(ids[0]));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["campo"], "Observação");
  EXPECT_EQ(notes[0]["valor"], "Cliente prefere à tarde");
  await(sim.api.removeCallInfo(notes[0]["id"].get<long long>()));
  EXPECT_TRUE(await(sim.api.getCallInfo(ids[0])).empty());
  // notes is a local copy and still holds the removed id. Removing it again must give an error,
  // not pass quietly.
  EXPECT_THAT(apiError(sim.api.removeCallInfo(notes[0]["id"].get<long long>())),
              testing::HasSubstr("nao encontrada"));

  Json report = await(sim.api.getAgentReport("1001"));
  EXPECT_EQ(report["agent"], "1001");
  // The two injected calls make 2; the requeues must not be counted as calls. The single login
  // makes one session.
  EXPECT_EQ(report["calls"]["total"], 2);
  EXPECT_EQ(report["calls"]["answered"], 2);
  EXPECT_EQ(report["connection"]["sessions"], 1);
  Json sameDay = await(
      sim.api.getAgentReport("1001", report["from"].get<std::string>(), report["to"].get<std::string>()));
  EXPECT_EQ(sameDay["calls"]["total"], 2) << "today given as dates is the same period";
  // 30 February has the form of a date but does not exist, and it must be refused, not rolled over
  // into March.
  EXPECT_THAT(apiError(sim.api.getAgentReport("1001", std::string("2024-02-30"), std::string("2024-03-01"))),
              testing::HasSubstr("Data invalida"));
}

}  // namespace
}  // namespace quolt::test
