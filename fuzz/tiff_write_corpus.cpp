// Replays the write-path fuzz driver's seed scripts over new documents and
// over every TIFF file given (files or folders, such as the fixtures), so that
// every build, sanitizers included, runs them. --raw DIR replays the inputs
// in DIR as they are (findings kept as regressions). With --emit DIR the
// inputs are also written to DIR, as a starting corpus for the libFuzzer
// target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tiff_write_fuzz.h"

namespace {

namespace fs = std::filesystem;

struct Runner {
  std::string emitDir;
  int runs = 0;

  void Run(const std::vector<uint8_t> &input) {
    kemfuzz::RunTiffWriteFuzz(input.data(), input.size());
    if (!emitDir.empty()) {
      std::ofstream out(emitDir + "/seed-" + std::to_string(runs), std::ios::binary);
      out.write(reinterpret_cast<const char *>(input.data()), std::streamsize(input.size()));
    }
    ++runs;
  }

  void RunRaw(const fs::path &dir) {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir, error)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      kemfuzz::RunTiffWriteFuzz(bytes.data(), bytes.size());
      ++runs;
    }
  }

  void RunScripts(uint8_t flags, const std::vector<uint8_t> &file) {
    for (const std::vector<uint8_t> &script : kemfuzz::TiffWriteSeedScripts())
      Run(kemfuzz::MakeTiffWriteInput(flags, script, file));
  }

  void RunFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RunScripts(kemfuzz::kStartFromFile, bytes);
    RunScripts(kemfuzz::kStartFromFile | kemfuzz::kBeforeData, bytes);
  }
};

bool IsTiffName(const fs::path &path) {
  std::string ext = path.extension().string();
  return ext == ".tif" || ext == ".tiff" || ext == ".TIF" || ext == ".TIFF";
}

} // namespace

int main(int argc, char **argv) {
  Runner runner;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--emit" && i + 1 < argc) {
      runner.emitDir = argv[++i];
      fs::create_directories(runner.emitDir);
    } else if (arg == "--raw" && i + 1 < argc) {
      runner.RunRaw(argv[++i]);
    } else {
      inputs.push_back(arg);
    }
  }
  using namespace kemfuzz;
  for (uint8_t flags : {uint8_t{0}, uint8_t(kBigEndian | kBeforeData), kPlexus, kBigTiff,
                        uint8_t(kBigTiff | kBigEndian | kBeforeData)})
    runner.RunScripts(flags, {});
  for (const fs::path &arg : inputs) {
    std::error_code error;
    if (fs::is_directory(arg, error)) {
      for (const auto &entry : fs::recursive_directory_iterator(arg, error))
        if (entry.is_regular_file() && IsTiffName(entry.path())) runner.RunFile(entry.path());
    } else if (fs::exists(arg, error)) {
      runner.RunFile(arg);
    } else {
      std::printf("skipped: %s is absent\n", arg.c_str());
    }
  }
  std::printf("ran %d inputs\n", runner.runs);
  return 0;
}
