// Replays the byte-string fuzz driver over the strings the library writes
// (ByteStringSeeds), every prefix of each of them (a host passing a string
// cut short), and every file in the folders or files given (findings kept
// as regressions), so that every build, sanitizers included, runs them. With
// --emit DIR the seeds are also written to DIR, as a starting corpus for the
// libFuzzer target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "byte_string_fuzz.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Emit(const std::string &dir, size_t index, const std::vector<uint8_t> &bytes) {
  std::ofstream out(dir + "/seed-" + std::to_string(index), std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

int main(int argc, char **argv) {
  std::string emitDir;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--emit" && i + 1 < argc) {
      emitDir = argv[++i];
      fs::create_directories(emitDir);
    } else {
      inputs.push_back(arg);
    }
  }
  int runs = 0;
  const std::vector<std::vector<uint8_t>> seeds = kemfuzz::ByteStringSeeds();
  for (size_t s = 0; s < seeds.size(); ++s) {
    const std::vector<uint8_t> &seed = seeds[s];
    if (!emitDir.empty()) Emit(emitDir, s, seed);
    for (size_t length = 0; length <= seed.size(); ++length, ++runs)
      kemfuzz::RunByteStringFuzz(seed.data(), length);
  }
  for (const fs::path &arg : inputs) {
    std::error_code error;
    if (fs::is_directory(arg, error)) {
      for (const auto &entry : fs::recursive_directory_iterator(arg, error)) {
        if (!entry.is_regular_file()) continue;
        std::vector<uint8_t> bytes = ReadAll(entry.path());
        kemfuzz::RunByteStringFuzz(bytes.data(), bytes.size());
        ++runs;
      }
    } else if (fs::exists(arg, error)) {
      std::vector<uint8_t> bytes = ReadAll(arg);
      kemfuzz::RunByteStringFuzz(bytes.data(), bytes.size());
      ++runs;
    } else {
      std::printf("skipped: %s is absent\n", arg.c_str());
    }
  }
  std::printf("ran %d inputs from %zu seeds\n", runs, seeds.size());
  return 0;
}
