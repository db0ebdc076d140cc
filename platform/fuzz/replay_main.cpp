// Runs a fuzz target without libFuzzer, for the sanitized builds whose libraries are instrumented
// too (libFuzzer's runtime cannot share a process with gcc's sanitizers): the empty input, each input
// of the corpus folders, then a bounded number of variations of them (bytes changed, inserted,
// removed, repeated, inputs cut and spliced), from a fixed seed so that a failure repeats.
// Usage: <target> -runs=N <corpus folder or file>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// As libFuzzer, never a null pointer, also for the empty input.
void Run(const Bytes& input) {
  static const std::uint8_t kNone = 0;
  LLVMFuzzerTestOneInput(input.empty() ? &kNone : input.data(), input.size());
}

// Bytes that the suite's readers treat specially: line ends, separators, brackets, digits and edges.
constexpr std::uint8_t kSpecial[] = {0, '\r', '\n', '=', '[', ']', ';', ',', '|', ' ', '0', '9', 'x', 0x7F, 0x80, 0xFF};

Bytes Vary(const std::vector<Bytes>& seeds, std::mt19937& random) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  Bytes b = seeds[pick(seeds.size())];
  const int changes = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < changes; ++i) {
    switch (pick(6)) {
      case 0:  // one byte changed
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(random());
        break;
      case 1:  // a special byte put in
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), kSpecial[pick(sizeof kSpecial)]);
        break;
      case 2: {  // a run removed
        if (b.empty()) break;
        const std::size_t at = pick(b.size());
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + pick(64))));
        break;
      }
      case 3: {  // a run repeated
        if (b.empty()) break;
        const std::size_t at = pick(b.size());
        const Bytes run(b.begin() + static_cast<std::ptrdiff_t>(at),
                        b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + pick(256))));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), run.begin(), run.end());
        break;
      }
      case 4:  // cut short
        b.resize(pick(b.size() + 1));
        break;
      default: {  // spliced with another input
        const Bytes& other = seeds[pick(seeds.size())];
        const std::size_t from = pick(other.size() + 1);
        b.resize(pick(b.size() + 1));
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  std::vector<Bytes> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-runs=", 6) == 0) {
      runs = std::strtol(argv[i] + 6, nullptr, 10);
      continue;
    }
    const std::filesystem::path path = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(path)) {
      files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) seeds.push_back(ReadFile(file));
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no corpus input found\n");
    return 1;
  }
  Run({});
  for (const Bytes& seed : seeds) Run(seed);
  std::mt19937 random(1);
  for (long i = 0; i < runs; ++i) Run(Vary(seeds, random));
  std::printf("%zu corpus inputs and %ld variations ran\n", seeds.size(), runs);
  return 0;
}
