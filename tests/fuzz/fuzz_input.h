// What the fuzz targets share: reading control bytes off the front of an
// input, cutting the rest into chunks, and failing loudly on a broken promise
// (an abort is what both libFuzzer and the corpus replay notice).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quolt::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

  // The next control byte; 0 once the input is used up.
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }

  // Chunk sizes: a count byte (1 to 8 sizes), then one byte per size (1 to 256).
  std::vector<std::size_t> chunkSizes() {
    std::vector<std::size_t> sizes(byte() % 8 + 1);
    for (auto& s : sizes) s = std::size_t{byte()} + 1;
    return sizes;
  }

  // Everything not read yet.
  std::string_view rest() {
    std::string_view r(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return r;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// `text` cut into pieces of the given sizes, used in turn.
inline std::vector<std::string_view> chunks(std::string_view text, const std::vector<std::size_t>& sizes) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
    std::size_t n = std::min(sizes[k % sizes.size()], text.size() - at);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace quolt::fuzz

#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::quolt::fuzz::fail(#cond, __FILE__, __LINE__))
