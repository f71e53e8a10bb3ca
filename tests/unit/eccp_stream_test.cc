// The stream cutter and the UTF-8 decoding, fed chunk by chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/eccp_protocol.h"

using namespace quolt;

namespace {

struct CutCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> documents;  // everything cut, over all chunks
  std::string buffer;                  // what is left afterwards
};

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::vector<std::string> feed(EccpStreamCutter& c, const std::vector<std::string>& chunks) {
  std::vector<std::string> docs;
  for (const auto& chunk : chunks) {
    c.onBytes(chunk.data(), chunk.size());
    for (auto& d : c.drainDocuments()) docs.push_back(d);
  }
  return docs;
}

}  // namespace

TEST(EccpStreamCutter, CutsDocumentsAsTheyComplete) {
  const std::string a = "<response id=\"1\"><x>1</x></response>";
  const std::string b = "<event><agentlinked/></event>";
  const std::vector<CutCase> cases = {
      {"declaration, line feed, document, line feed", {kDecl + a + "\n"}, {a}, ""},
      {"several documents in one chunk",
       {kDecl + a + "\n" + kDecl + b + "\n" + kDecl + a + "\n"},
       {a, b, a},
       ""},
      {"one document in three chunks", {kDecl + "<resp", "onse id=\"1\"><x>1</x></res", "ponse>\n"}, {a}, ""},
      {"closing tag split across chunks", {"<ab>1</a", "b>"}, {"<ab>1</ab>"}, ""},
      {"declaration split before ?> leaves the buffer as it is",
       {"  " + kDecl.substr(0, 20)},
       {},
       "  " + kDecl.substr(0, 20)},
      {"declaration completed later", {"  " + kDecl.substr(0, 20), kDecl.substr(20) + a}, {a}, ""},
      {"white space and a complete declaration before an unfinished document are dropped",
       {"\r\n\t " + kDecl + "<response id=\"1\"><x>"},
       {},
       "<response id=\"1\"><x>"},
      {"a name still being received waits", {kDecl + "<respo"}, {}, "<respo"},
      {"two declarations in a row", {kDecl + kDecl + a}, {a}, ""},
      {"name with digits, underscore and hyphen",
       {"<get_agent-status2 x=\"1\">v</get_agent-status2>"},
       {"<get_agent-status2 x=\"1\">v</get_agent-status2>"},
       ""},
      {"a longer name's closing tag does not end the document",
       {"<ab><abc>1</abc>", "</ab>"},
       {"<ab><abc>1</abc></ab>"},
       ""},
      {"the first closing tag of the root's name ends the document",
       {"<a><a>x</a></a>" + b},
       {"<a><a>x</a>", b},
       ""},
      {"empty-element root is a whole document",
       {kDecl + "<response id=\"2\"/>\n" + kDecl + a},
       {"<response id=\"2\"/>", a},
       ""},
      {"a '/>' inside a quoted attribute does not end the start tag",
       {"<r a=\"/>\" b='/>'>1</r>"},
       {"<r a=\"/>\" b='/>'>1</r>"},
       ""},
      // Text that cannot begin a document is dropped up to the next "<".
      {"stray bytes before a document", {"garbage\x01 bytes" + kDecl + a}, {a}, ""},
      {"stray closing tag, comment, '< ' and '<1'", {"</stray>\n<!-- c -->< x <1a>" + a}, {a}, ""},
      {"stray text after a document", {a + "oops", a}, {a, a}, ""},
      {"a lone '<' at the end waits for the next chunk", {"junk<"}, {}, "<"},
      {"a lone '<' then a name", {"junk<", "response id=\"1\"><x>1</x></response>"}, {a}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EccpStreamCutter cutter;
    EXPECT_EQ(feed(cutter, c.chunks), c.documents);
    EXPECT_EQ(cutter.buffer(), c.buffer);
  }
}

TEST(EccpStreamCutter, PastTheCapTheStreamIsLost) {
  const std::size_t cap = 256;
  const std::string a = "<response id=\"1\"><x>1</x></response>";
  const std::string next = "<response id=\"9\"><x/></response>";
  struct CapCase {
    const char* name;
    std::vector<std::string> hostile;
    std::vector<std::string> cut;  // documents cut from the hostile chunks
    bool lost;                     // else `next` twice is cut afterwards
  };
  const std::string filler(100, 'x');
  std::vector<std::string> bigDoc = {"<response id=\"1\"><data>"};
  for (int i = 0; i < 50; ++i) bigDoc.push_back(filler);
  bigDoc.push_back("</data></response>\n");
  std::vector<std::string> noClose = {"<response id=\"1\"><data>"};
  for (int i = 0; i < 50; ++i) noClose.push_back(filler);
  std::vector<std::string> noLt(50, filler);
  std::vector<std::string> endlessDecl = {"<?xml "};
  for (int i = 0; i < 50; ++i) endlessDecl.push_back(filler);
  const std::vector<CapCase> cases = {
      {"oversized document, even one that would close", bigDoc, {}, true},
      {"document that never closes", noClose, {}, true},
      {"endless declaration", endlessDecl, {}, true},
      {"documents before the overflow in the same chunk are cut",
       {kDecl + a + "\n" + kDecl + "<response id=\"2\">" + filler + filler + filler},
       {a},
       true},
      {"endless text without '<' is dropped as it comes", noLt, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EccpStreamCutter cutter(cap);
    std::size_t peak = 0;
    std::vector<std::string> cut;
    for (const auto& chunk : c.hostile) {
      cutter.onBytes(chunk.data(), chunk.size());
      for (auto& d : cutter.drainDocuments()) cut.push_back(d);
      peak = std::max(peak, cutter.buffer().size());
    }
    EXPECT_LE(peak, cap);
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(cutter.overflowed(), c.lost);
    const std::vector<std::string> after = {kDecl + next + "\n" + kDecl, next + "\n"};
    if (c.lost) {
      std::size_t discarded = cutter.discardedBytes();
      EXPECT_GT(discarded, cap);
      EXPECT_TRUE(feed(cutter, after).empty()) << "nothing after the overflow is trusted";
      EXPECT_EQ(cutter.discardedBytes(), discarded + after[0].size() + after[1].size());
    } else {
      EXPECT_EQ(feed(cutter, after), (std::vector<std::string>{next, next}));
    }
    EXPECT_EQ(cutter.buffer(), "");
  }
}

TEST(EccpStreamCutter, ACharacterCutBetweenChunksIsJoinedWhereverTheCutFalls) {
  // Whatever the bytes, valid or not, chunking must not change the text.
  const std::vector<std::string> texts = {
      "a\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 z",  // two, three and four bytes
      "\xC3x \xE0\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xFF",   // broken, overlong, surrogate, too high, never
      "\xF0\x9F\x98 \xE2\x82",                               // truncated before a space
      "\x80\x80\xC3",                                        // stray continuations, then cut at the end
  };
  for (const auto& text : texts) {
    const std::string doc = "<s>" + text + "</s>";
    EccpStreamCutter whole;
    const auto want = feed(whole, {doc});
    ASSERT_EQ(want.size(), 1u);
    if (text == texts[0]) {
      EXPECT_EQ(want[0], doc);
    }
    for (std::size_t i = 1; i < doc.size(); ++i) {
      for (std::size_t j = i; j < std::min(doc.size(), i + 4); ++j) {
        SCOPED_TRACE("cut at " + std::to_string(i) + " and " + std::to_string(j));
        EccpStreamCutter cutter;
        EXPECT_EQ(feed(cutter, {doc.substr(0, i), doc.substr(i, j - i), doc.substr(j)}), want);
      }
    }
  }
}

TEST(EccpUtf8, AnIncompleteCharacterAtTheEndIsFoundOnlyWhenValidSoFar) {
  struct Case {
    std::string in;
    std::size_t tail;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 0},
      {"ab\xC3", 1},
      {"\xE2\x82", 2},
      {"x\xF0\x9F\x98", 3},
      {"\xC3\xA7", 0},          // complete
      {"\xF0\x9F\x98\x80", 0},  // complete
      {"\x80", 0},              // a continuation with no start
      {"\xE0\x80", 0},          // overlong: cannot become a character
      {"\xED\xA0", 0},          // a surrogate
      {"\xF4\x90", 0},          // above U+10FFFF
      {"\xC0", 0},              // never starts a character
      {"\xF5", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eccp::incompleteUtf8Tail(c.in.data(), c.in.size()), c.tail) << "input bytes: " << c.in.size();
  }
}

TEST(EccpUtf8, OneRunIsDecodedOnItsOwnWithReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o"},     // valid two-byte characters
      {"x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80y"},     // valid four-byte character
      {"almo\xC3", "almo" + fffd},                      // truncated at the end
      {"\xA7o", fffd + "o"},                            // a continuation with no start
      {"\xE2\x82z", fffd + "z"},                        // truncated sequence: one replacement
      {"\xFF\xFE", fffd + fffd},                        // bytes that never start a character
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    eccp::appendUtf8Lossy(out, c.in.data(), c.in.size());
    EXPECT_EQ(out, c.out) << "input bytes: " << c.in.size();
  }
}
