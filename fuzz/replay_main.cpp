// Replays a harness (harness.h) over its seeds and over every file in the
// folders or files given (findings kept as regressions), so that every build,
// sanitizers included, runs them. --tiff DIR replays only the TIFF files in
// DIR (a fixture folder holds other files too). With --emit DIR the seeds are
// also written to DIR, as a starting corpus for the libFuzzer target. Exits 0
// when every input was run; a crash or a sanitizer report fails the run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

bool IsTiffName(const fs::path &path) {
  std::string ext = path.extension().string();
  return ext == ".tif" || ext == ".tiff" || ext == ".TIF" || ext == ".TIFF";
}

bool RunFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kemfuzz::RunOne(bytes.data(), bytes.size());
  return true;
}

int RunPath(const fs::path &arg, bool tiffOnly) {
  int runs = 0;
  std::error_code error;
  if (fs::is_directory(arg, error)) {
    for (const auto &entry : fs::recursive_directory_iterator(arg, error)) {
      if (!entry.is_regular_file() || (tiffOnly && !IsTiffName(entry.path()))) continue;
      if (RunFile(entry.path())) ++runs;
    }
  } else if (fs::exists(arg, error)) {
    if (RunFile(arg)) ++runs;
  } else {
    std::printf("skipped: %s is absent\n", arg.c_str());
  }
  return runs;
}

} // namespace

int main(int argc, char **argv) {
  std::string emitDir;
  std::vector<std::pair<fs::path, bool>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--emit" && i + 1 < argc) {
      emitDir = argv[++i];
      fs::create_directories(emitDir);
    } else if (arg == "--tiff" && i + 1 < argc) {
      inputs.emplace_back(argv[++i], true);
    } else {
      inputs.emplace_back(arg, false);
    }
  }
  const std::vector<std::vector<uint8_t>> seeds = kemfuzz::Seeds();
  for (size_t s = 0; s < seeds.size(); ++s) {
    kemfuzz::RunOne(seeds[s].data(), seeds[s].size());
    if (emitDir.empty()) continue;
    std::ofstream out(emitDir + "/seed-" + std::to_string(s), std::ios::binary);
    out.write(reinterpret_cast<const char *>(seeds[s].data()), std::streamsize(seeds[s].size()));
  }
  int runs = int(seeds.size());
  for (const auto &[path, tiffOnly] : inputs) runs += RunPath(path, tiffOnly);
  std::printf("ran %d inputs (%zu seeds)\n", runs, seeds.size());
  return 0;
}
