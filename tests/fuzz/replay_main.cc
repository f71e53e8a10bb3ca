// Runs every file of the given corpus directories once through a fuzz
// target: the corpus as a regression test in builds without libFuzzer.
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "fuzz_input.h"

namespace fs = std::filesystem;

namespace {

// As scripts/fuzz runs the fuzzers: a small stack, so that an input that
// recurses without bound fails here while it is still small.
constexpr std::size_t kStackBytes = 1024 * 1024;

int replay(const std::vector<fs::path>& files) {
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << f << "\n";
      return 1;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::cerr << "replaying " << f.filename().string() << " (" << bytes.size() << " bytes)\n";
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << "replayed " << files.size() << " inputs\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  // An empty or misnamed corpus would pass without testing anything.
  if (files.empty()) {
    std::cerr << "no corpus files given\n";
    return 1;
  }

  struct Run {
    const std::vector<fs::path>* files;
    int status = 1;
  } run{&files};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* r = static_cast<Run*>(p);
    r->status = replay(*r->files);
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &run) != 0) {
    std::cerr << "cannot start the replay thread\n";
    return 1;
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return run.status;
}
