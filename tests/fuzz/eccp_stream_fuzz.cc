// ECCP bytes in arbitrary chunks through the stream cutter, every cut
// document through the readers.
//
// Input: a cap byte (buffer cap 16 + 4 * byte), the chunk sizes
// (FuzzInput::chunkSizes), then the received bytes.
#include <string>
#include <vector>

#include "eccp_fuzz.h"

using namespace quolt;
using namespace quolt::fuzz;

namespace {

std::vector<std::string> cutInChunks(EccpStreamCutter& cutter, std::string_view stream,
                                     const std::vector<std::size_t>& sizes) {
  std::vector<std::string> docs;
  for (std::string_view chunk : chunks(stream, sizes)) {
    cutter.onBytes(chunk.data(), chunk.size());
    for (auto& d : cutter.drainDocuments()) docs.push_back(std::move(d));
  }
  return docs;
}

// A cut document starts with its root's name and ends with ">".
bool looksCut(const std::string& doc) {
  auto nameStart = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  return doc.size() >= 3 && doc.front() == '<' && nameStart(doc[1]) && doc.back() == '>';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t cap = 16 + 4 * std::size_t{in.byte()};
  const auto sizes = in.chunkSizes();
  const std::string_view stream = in.rest();

  // The bytes as received, under a small cap so that it is passed often.
  EccpStreamCutter capped(cap);
  std::size_t docBytes = 0;
  for (std::string_view chunk : chunks(stream, sizes)) {
    capped.onBytes(chunk.data(), chunk.size());
    for (auto& doc : capped.drainDocuments()) {
      FUZZ_CHECK(looksCut(doc));
      docBytes += doc.size();
      readDocument(doc);
    }
    FUZZ_CHECK(capped.buffer().size() <= cap);
    if (capped.overflowed()) FUZZ_CHECK(capped.buffer().empty());
  }
  // Each malformed byte may grow into a 3-byte replacement character.
  FUZZ_CHECK(docBytes + capped.discardedBytes() <= 3 * stream.size());

  // Far below the cap, where the chunks fall (inside a character too) must
  // not change what is cut.
  if (stream.size() >= EccpStreamCutter::kDefaultMaxBuffer) return 0;
  EccpStreamCutter chunked;
  EccpStreamCutter whole;
  FUZZ_CHECK(cutInChunks(chunked, stream, sizes) == cutInChunks(whole, stream, {stream.size() + 1}));
  FUZZ_CHECK(!chunked.overflowed() && !whole.overflowed());
  return 0;
}
