// Feeds the ECCP stream cutter and parser a recorded-style stream (declaration,
// line feed, document on one line, line feed; unsolicited events in between)
// of status answers in random chunk sizes, and prints the throughput and the
// peak memory. Usage: bench_eccp_stream [answers] [max chunk bytes] [seed]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/eccp_protocol.h"

using namespace quolt;

namespace {

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so the reading after the
// run is at least as large as the one before it.
long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Ids run from 1 to `answers` without gaps, which is what main checks the order against. An event
// goes in before each fifth answer, so 100000 answers carry 20000 events.
std::string recordedStream(long answers, std::mt19937& rng) {
  std::string s;
  s.reserve(static_cast<std::size_t>(answers) * 260);
  for (long id = 1; id <= answers; ++id) {
    if (id % 5 == 0) {
      s += kDecl;
      s += "<event><agentlinked><agent_number>Agent/1001</agent_number><callid>" + std::to_string(id) +
           "</callid><queue>8001</queue></agentlinked></event>\n";
    }
    s += kDecl;
    s += "<response id=\"" + std::to_string(id) + "\"><getagentstatus_response>";
    switch (rng() % 3) {
      case 0:
        s += "<status>online</status>";
        break;
      case 1:
        // The character reference makes the parser decode an entity, and not only copy plain text.
        s += "<status>Em pausa - almo&#xE7;o</status>";
        break;
      default:
        s += "<status>oncall</status><callinfo><callid>" + std::to_string(1700000000 + id) +
             ".42</callid><callnumber>5511987654321</callnumber><queue>8001</queue></callinfo>";
    }
    s += "</getagentstatus_response></response>\n";
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long answers = argc > 1 ? std::atol(argv[1]) : 100000;
  std::size_t maxChunk = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096;
  unsigned seed = argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 20005;
  if (answers <= 0 || maxChunk == 0) {
    std::fprintf(stderr, "usage: %s [answers] [max chunk bytes] [seed]\n", argv[0]);
    return 2;
  }
  // One generator makes the stream and then, carried on, the chunk sizes, so the same three
  // arguments repeat the same run on the same standard library.
  std::mt19937 rng(seed);
  const std::string stream = recordedStream(answers, rng);
  // Read once the whole stream is in memory, so that a higher figure afterwards comes from cutting
  // and parsing.
  const long rssBefore = peakRssKiB();

  std::uniform_int_distribution<std::size_t> chunkSize(1, maxChunk);
  EccpStreamCutter cutter;
  long delivered = 0, events = 0, withCall = 0, chunks = 0;
  long long expectedId = 1;
  bool inOrder = true;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < stream.size();) {
    // The size is at least 1, so the loop always advances, and the last chunk is cut to what is
    // left of the stream.
    std::size_t n = std::min(chunkSize(rng), stream.size() - at);
    cutter.onBytes(stream.data() + at, n);
    at += n;
    ++chunks;
    for (const std::string& text : cutter.drainDocuments()) {
      auto doc = eccp::parseDocument(text);
      // A document that does not parse is skipped here and shows up as a missing answer in the
      // exit status.
      if (!doc) continue;
      auto id = eccp::responseId(doc->root);
      if (!id) {
        ++events;
        continue;
      }
      // After the first mismatch && no longer reaches the increment and the result stays false.
      // For ids 1, 2, 4 the third is compared with 3 and fails for good.
      inOrder = inOrder && *id == expectedId++;
      if (eccp::agentStatusFrom(doc->root).call) ++withCall;
      ++delivered;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rssAfter = peakRssKiB();

  std::printf("stream: %.1f MiB, %ld answers, %ld events, %ld chunks of 1..%zu bytes (seed %u)\n",
              static_cast<double>(stream.size()) / (1024.0 * 1024.0), answers, events, chunks, maxChunk,
              seed);
  std::printf("delivered: %ld answers (%ld with a call), in order: %s\n", delivered, withCall,
              inOrder ? "yes" : "no");
  std::printf("time: %.3f s, throughput: %.0f answers/s, %.1f MiB/s\n", seconds,
              static_cast<double>(delivered) / seconds,
              static_cast<double>(stream.size()) / (1024.0 * 1024.0) / seconds);
  std::printf("peak RSS: %.1f MiB (%.1f MiB before cutting, the recorded stream included)\n",
              rssAfter / 1024.0, rssBefore / 1024.0);
  // Lost or reordered answers give 1, so a script can tell a wrong run from a slow one.
  return delivered == answers && inOrder ? 0 : 1;
}
