// The ECCP wire format: request text, the stream cutter that splits received
// text into whole documents, and the readers of the answers. No I/O here, so
// the benchmark and the tests drive it directly.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quolt {

// The agent's current call.
struct EccpCallInfo {
  std::string eccpCallId;  // never empty
  bool operator==(const EccpCallInfo&) const = default;
};

// One status answer.
struct EccpAgentStatus {
  std::string status;  // "offline" when the status element is empty
  std::optional<EccpCallInfo> call;
  bool operator==(const EccpAgentStatus&) const = default;
};

// A parsed document; `root` points into `doc`.
struct EccpDocument {
  std::shared_ptr<pugi::xml_document> doc;
  pugi::xml_node root;
};

using EccpParams = std::vector<std::pair<std::string, std::string>>;

namespace eccp {

// XML white space: space, line feed, carriage return, tab.
inline bool isWs(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// "&" first, then "<", then ">"; quotes stay as they are.
std::string esc(std::string_view value);

// <request id="N"><name><p>v</p>…</name></request>, no declaration, no white space.
std::string requestText(long long id, std::string_view name, const EccpParams& params);

// A password of exactly 32 hex digits goes as it is; any other as the
// lower-case MD5 of its UTF-8 bytes.
std::string wirePassword(const std::string& password);

// Local name of an element ("ns:status" → "status").
std::string_view localName(const pugi::xml_node& element);
// First direct child element with that local name, or an empty node.
pugi::xml_node firstChild(const pugi::xml_node& element, std::string_view name);
// Trimmed text content of the first child of that name; none when the element
// or the child is missing or the text is empty.
std::optional<std::string> childText(const pugi::xml_node& element, std::string_view name);

// Parses one cut document; nullopt on a parse error or when it has no element.
std::optional<EccpDocument> parseDocument(std::string_view text);
// The id of a "response" root; nullopt for other roots or a bad id.
std::optional<long long> responseId(const pugi::xml_node& root);
// Whether a "getagentstatus" answer carries a status: its response holds a
// getagentstatus_response with a status element, empty or not. An error
// answer (a failure at the root, no status element) carries none and says
// nothing about the agent.
bool hasAgentStatus(const pugi::xml_node& root);
// The status of an answer for which hasAgentStatus() holds.
EccpAgentStatus agentStatusFrom(const pugi::xml_node& root);
// "code message" of the failure of an answer (at its root, or inside its
// `<name>_response`); empty when it carries none.
std::string failureText(const pugi::xml_node& root, std::string_view name);
// The agent an unsolicited event names ("Agent/N" from its agent_number, or
// agent in login events); none for any other document.
std::optional<std::string> eventAgent(const pugi::xml_node& root);
// The trimmed app_cookie of a login answer; none when missing or empty.
std::optional<std::string> loginCookie(const pugi::xml_node& root);

// Appends `n` bytes to `out` decoded as UTF-8 on their own: each malformed
// sequence becomes U+FFFD, a truncated one at the end included.
void appendUtf8Lossy(std::string& out, const char* data, std::size_t n);
// How many bytes at the end of `data` (0 to 3) begin a character that is
// valid so far but needs more bytes: what a read cut off in the middle of it.
std::size_t incompleteUtf8Tail(const char* data, std::size_t n);

}  // namespace eccp

// Cuts received text into whole top-level documents without parsing them.
//
// Text at the head that cannot begin a document (anything but "<" after white
// space, or "<" not followed by a name or "?") is dropped up to the next "<",
// so a stray byte costs at most itself. A root written as an empty-element tag
// ("<x/>") is a whole document. The unconsumed text is capped at `maxBuffer`
// bytes: an unfinished document past it may never end, so the stream counts as
// lost (overflowed()): the buffer is dropped and so is everything after it.
// Its owner drops the connection and starts again with a new cutter.
class EccpStreamCutter {
 public:
  static constexpr std::size_t kDefaultMaxBuffer = 1024 * 1024;

  explicit EccpStreamCutter(std::size_t maxBuffer = kDefaultMaxBuffer) : maxBuffer_(maxBuffer) {}

  // Decodes a received chunk and appends it. A character cut at the end of
  // the chunk waits (at most 3 bytes) for the rest in the next one.
  void onBytes(const char* data, std::size_t n);
  // Appends already-decoded text.
  void append(std::string_view text);
  // Cuts out every complete document at the head, in order.
  std::vector<std::string> drainDocuments();

  std::string_view buffer() const { return std::string_view(buf_).substr(head_); }
  // The cap was passed: nothing more is cut.
  bool overflowed() const { return overflowed_; }
  // Bytes thrown away by the cap so far.
  std::size_t discardedBytes() const { return discarded_; }

 private:
  void enforceCap();
  void consume(std::size_t n);

  std::size_t maxBuffer_;
  std::string buf_;
  std::size_t head_ = 0;  // text before head_ is consumed
  // Resumes the closing-tag search of an unfinished document at the head.
  std::size_t searchHead_ = std::string::npos;
  std::string searchTag_;
  std::size_t searchFrom_ = 0;
  bool overflowed_ = false;
  std::size_t discarded_ = 0;
  std::string decoded_;
  std::string carry_;  // the start of a character cut by the end of a chunk
};

}  // namespace quolt
