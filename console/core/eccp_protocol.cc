/*
 * Builds request text, cuts a received byte stream into whole XML documents and reads fields from
 * the parsed ones. Bytes enter the cutter through onBytes(), which holds back a split character
 * and decodes the rest into buf_; drainDocuments() then cuts finished documents, and
 * parseDocument() turns one into a tree for the readers. Those readers chain firstChild() and
 * childText(), which accept an empty node, so a missing level comes out as "none". In the cutter,
 * head_, searchHead_ and searchFrom_ are offsets into buf_ and must be adjusted together. The size
 * cap is checked only while draining, so drain after each append.
 */
#include "core/eccp_protocol.h"

#include <glib.h>

#include <algorithm>

#include "core/json_read.h"

namespace quolt {
namespace eccp {

namespace {

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view trimWs(std::string_view s) {
  while (!s.empty() && isWs(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWs(s.back())) s.remove_suffix(1);
  return s;
}

// Text of every descendant text node, in document order. Iterative: a hostile
// document may nest deeply.
std::string textContent(const pugi::xml_node& element) {
  std::string out;
  pugi::xml_node n = element.first_child();
  // Goes down, across and back up through the node links, so no stack is needed. A climb that
  // arrives at `element` ends the loop, which keeps the siblings of `element` out of the result.
  while (n && n != element) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != element && !n.next_sibling()) n = n.parent();
    if (n != element) n = n.next_sibling();
  }
  return out;
}

}  // namespace

// Works in a single pass, so the ampersands it writes are not escaped again. Since quotes pass
// through, the result suits element text but not attribute values.
std::string esc(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Only the values go through esc(). `name` and the keys are written as they are, so the caller
// must pass valid element names.
std::string requestText(long long id, std::string_view name, const EccpParams& params) {
  std::string out = "<request id=\"" + std::to_string(id) + "\"><";
  out.append(name);
  out += '>';
  for (const auto& [key, value] : params) {
    out += '<' + key + '>' + esc(value) + "</" + key + '>';
  }
  out += "</";
  out.append(name);
  out += "></request>";
  return out;
}

std::string wirePassword(const std::string& password) {
  if (password.size() == 32 && std::all_of(password.begin(), password.end(), isHex)) return password;
  // GLib allocates the digest text, so it is copied into a std::string before being freed.
  gchar* sum =
      g_compute_checksum_for_string(G_CHECKSUM_MD5, password.data(), static_cast<gssize>(password.size()));
  std::string out(sum);
  g_free(sum);
  return out;
}

std::string_view localName(const pugi::xml_node& element) {
  std::string_view name = element.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node firstChild(const pugi::xml_node& element, std::string_view name) {
  for (auto c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == name) return c;
  }
  return {};
}

std::optional<std::string> childText(const pugi::xml_node& element, std::string_view name) {
  if (!element) return std::nullopt;
  auto c = firstChild(element, name);
  if (!c) return std::nullopt;
  std::string all = textContent(c);
  auto t = trimWs(all);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<EccpDocument> parseDocument(std::string_view text) {
  // Nodes are plain handles into their document, so the returned EccpDocument shares ownership of
  // the tree; a root kept without `doc` would dangle. load_buffer() works on its own copy, so
  // `text` need not outlive the call.
  auto doc = std::make_shared<pugi::xml_document>();
  if (!doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  for (auto c = doc->first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return EccpDocument{doc, c};
  }
  return std::nullopt;
}

std::optional<long long> responseId(const pugi::xml_node& root) {
  if (localName(root) != "response") return std::nullopt;
  auto id = root.attribute("id");
  if (!id) return std::nullopt;
  return parseInt(id.value());
}

bool hasAgentStatus(const pugi::xml_node& root) {
  return firstChild(firstChild(root, "getagentstatus_response"), "status");
}

EccpAgentStatus agentStatusFrom(const pugi::xml_node& root) {
  auto answer = firstChild(root, "getagentstatus_response");
  EccpAgentStatus s;
  s.status = childText(answer, "status").value_or("offline");
  // childText() gives nothing for a blank callid, which is what keeps eccpCallId non-empty and
  // leaves `call` unset.
  if (auto callId = childText(firstChild(answer, "callinfo"), "callid")) s.call = EccpCallInfo{*callId};
  return s;
}

std::optional<std::string> loginCookie(const pugi::xml_node& root) {
  return childText(firstChild(root, "login_response"), "app_cookie");
}

std::string failureText(const pugi::xml_node& root, std::string_view name) {
  auto failure = firstChild(root, "failure");
  // A failure directly under the root wins; the one inside the named response is looked up only
  // when the root has none.
  if (!failure) failure = firstChild(firstChild(root, std::string(name) + "_response"), "failure");
  std::string out = childText(failure, "code").value_or("");
  // The space goes in only after a code: "404" and "Not found" give "404 Not found", while a
  // message alone stays without a leading space.
  if (auto message = childText(failure, "message")) out += (out.empty() ? "" : " ") + *message;
  return out;
}

std::optional<std::string> eventAgent(const pugi::xml_node& root) {
  if (localName(root) != "event") return std::nullopt;
  // The first element child is the event's body; text or comments before it are skipped. With no
  // such child, `body` is empty and both lookups below give none.
  pugi::xml_node body = root.first_child();
  while (body && body.type() != pugi::node_element) body = body.next_sibling();
  if (auto agent = childText(body, "agent_number")) return agent;
  return childText(body, "agent");
}

namespace {

// What a byte that begins a character asks of the bytes after it: how many,
// and the range of the first (later ones are 80..BF). `need` 0: it begins none.
struct Utf8Lead {
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
};

Utf8Lead utf8Lead(unsigned char c) {
  Utf8Lead l;
  if (c >= 0xC2 && c <= 0xDF) {
    l.need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    l.need = 2;
    if (c == 0xE0) l.lower = 0xA0;
    if (c == 0xED) l.upper = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    l.need = 3;
    if (c == 0xF0) l.lower = 0x90;
    if (c == 0xF4) l.upper = 0x8F;
  }
  return l;
}

}  // namespace

// Looks back from the end for the byte that begins the last character. Three steps are enough,
// since the longest character has four bytes and an unfinished one at most three. For a tail of E2
// 82, k = 1 passes over 82, k = 2 finds E2, which needs two more bytes and has one, and the result
// is 2.
std::size_t incompleteUtf8Tail(const char* data, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t k = 1; k <= std::min<std::size_t>(3, n); ++k) {
    unsigned char c = p[n - k];
    if (c >= 0x80 && c <= 0xBF) continue;  // a continuation byte: look further back
    Utf8Lead l = utf8Lead(c);
    // A lead with `need` followers is complete at k = need + 1. C3 A9 is found at k = 2 with need
    // 1, so nothing is held back.
    if (l.need < k) return 0;  // complete, or no character at all
    for (std::size_t j = n - k + 1; j < n; ++j) {
      if (p[j] < l.lower || p[j] > l.upper) return 0;
      // The narrowed range applies only to the byte right after the lead; later ones take the full
      // 80..BF.
      l.lower = 0x80;
      l.upper = 0xBF;
    }
    return k;
  }
  return 0;
}

void appendUtf8Lossy(std::string& out, const char* data, std::size_t n) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    if (run > i) {
      out.append(data + i, run - i);
      i = run;
      continue;
    }
    // These are local copies, so the bounds can be reset after the first follower. For E2 82 41,
    // 82 is accepted and 41 is not: one replacement is written and the loop goes on at 41, which
    // is kept as "A".
    auto [need, lower, upper] = utf8Lead(p[i]);
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= n || p[j] < lower || p[j] > upper) {
        ok = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (ok) {
      out.append(data + i, j - i);
    } else {
      out += kReplacement;  // one for the whole broken prefix; the offending byte is read again
    }
    // `j` is at least i + 1 here, so each turn makes progress even when the first follower is
    // wrong.
    i = j;
  }
}

}  // namespace eccp

// ---------------------------------------------------------------------------

void EccpStreamCutter::onBytes(const char* data, std::size_t n) {
  if (overflowed_) {
    discarded_ += n;
    return;
  }
  std::string joined;
  // The held bytes go in front of the new chunk. `joined` is declared outside this block because
  // `data` points into it until the end of the function.
  if (!carry_.empty()) {
    joined = std::exchange(carry_, {});
    joined.append(data, n);
    data = joined.data();
    n = joined.size();
  }
  std::size_t keep = eccp::incompleteUtf8Tail(data, n);
  carry_.assign(data + n - keep, keep);
  decoded_.clear();
  eccp::appendUtf8Lossy(decoded_, data, n - keep);
  append(decoded_);
}

void EccpStreamCutter::append(std::string_view text) {
  if (overflowed_) {
    discarded_ += text.size();
    return;
  }
  // Consumed text is erased only once it makes up at least half of buf_, so the cost of moving the
  // remainder stays in proportion to the text already consumed.
  if (head_ > 0 && head_ * 2 >= buf_.size()) {
    buf_.erase(0, head_);
    if (searchHead_ != std::string::npos) {
      searchHead_ -= head_;
      searchFrom_ -= head_;
    }
    head_ = 0;
  }
  buf_.append(text);
}

void EccpStreamCutter::consume(std::size_t n) {
  head_ += n;
  // Offsets start again from 0 after the clear, so an old search mark is dropped; it could
  // otherwise match a later document at the same offset.
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
    searchHead_ = std::string::npos;
  }
}

std::vector<std::string> EccpStreamCutter::drainDocuments() {
  using eccp::isWs;
  std::vector<std::string> out;
  for (;;) {
    // Taken afresh on each turn, because consume() moves head_ and may clear buf_.
    std::string_view b = buffer();
    std::size_t i = 0;
    while (i < b.size() && isWs(b[i])) ++i;
    if (b.substr(i).starts_with("<?")) {
      auto end = b.find("?>", i + 2);
      if (end == std::string_view::npos) break;  // the buffer stays as it is
      // `i` moves past the declaration, so the document cut below starts at its root element.
      i = end + 2;
      while (i < b.size() && isWs(b[i])) ++i;
    }
    if (i == b.size()) {
      consume(i);
      break;
    }
    if (b[i] != '<') {
      // Cannot begin a document: drop it up to the next "<".
      auto next = b.find('<', i);
      consume(next == std::string_view::npos ? b.size() : next);
      continue;
    }
    if (i + 1 == b.size()) {  // a lone "<": the next chunk decides
      consume(i);
      break;
    }
    if (b[i + 1] == '?') {  // another declaration right after one
      consume(i);
      continue;
    }
    // A closing tag or a "<!" construct cannot open a root. The search starts at i + 1 so that
    // this same "<" is not found again.
    if (!eccp::isNameStart(b[i + 1])) {
      auto next = b.find('<', i + 1);
      consume(next == std::string_view::npos ? b.size() : next);
      continue;
    }
    std::size_t j = i + 2;
    while (j < b.size() && eccp::isNameChar(b[j])) ++j;
    if (j == b.size()) {  // the name may go on
      consume(i);
      break;
    }
    std::string tag = "</" + std::string(b.substr(i + 1, j - i - 1)) + ">";
    std::size_t from = i;
    // The earlier search is resumed only for the same root position and the same closing tag, so a
    // long document arriving in many chunks is not searched from its start each time.
    if (searchHead_ == head_ + i && searchTag_ == tag) from = searchFrom_ - head_;
    std::size_t close = b.find(tag, from);
    std::size_t scanEnd = close == std::string_view::npos ? b.size() : close;

    // An empty-element root ("<x .../>") never gets a closing tag.
    std::size_t end = std::string_view::npos;
    char quote = 0;
    // Looks for the end of the root's start tag, ignoring any ">" inside a quoted attribute value.
    // A "/" just before it marks an empty element, whose end takes precedence over a closing tag
    // found later, which may belong to the next document.
    for (std::size_t k = j; k < scanEnd; ++k) {
      char c = b[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        if (b[k - 1] == '/') end = k + 1;
        break;
      }
    }
    if (end == std::string_view::npos && close != std::string_view::npos) end = close + tag.size();
    if (end == std::string_view::npos) {
      searchHead_ = head_ + i;
      searchTag_ = std::move(tag);
      // A closing tag split by the end of the text can start only in the last size - 1 characters.
      // With 15 characters held and a tag of 8, the next search starts at 15 - 8 + 1 = 8. The size
      // is read from searchTag_ because `tag` has been moved from.
      searchFrom_ =
          head_ + (b.size() >= searchTag_.size() ? std::max(i, b.size() - searchTag_.size() + 1) : i);
      consume(i);
      break;
    }
    // Copied out before consume(), which may clear the text that `b` views.
    out.emplace_back(b.substr(i, end - i));
    consume(end);
  }
  // Checked after cutting, so a large batch of finished documents does not count against the cap;
  // only the unfinished rest does.
  enforceCap();
  return out;
}

void EccpStreamCutter::enforceCap() {
  // A rest of exactly maxBuffer_ bytes is still accepted. Past that, overflowed_ is set and not
  // reset, and onBytes() and append() only count what they are given.
  if (buffer().size() <= maxBuffer_) return;
  discarded_ += buffer().size();
  overflowed_ = true;
  buf_.clear();
  buf_.shrink_to_fit();
  head_ = 0;
  searchHead_ = std::string::npos;
  carry_.clear();
}

}  // namespace quolt
