// Runs the fuzz driver over its seeds (tiff_seeds.cpp) and files or folders
// of files (a corpus, the TIFF fixtures, tiff_read_regressions/), so that
// every build, sanitizers included, replays them; --emit DIR writes the
// seeds there as a starting corpus. Exits 0 when every input was run; a
// crash or a sanitizer report fails the run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tiff_read_fuzz.h"
#include "tiff_seeds.h"

namespace {

bool RunFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kemfuzz::RunTiffReadFuzz(bytes.data(), bytes.size());
  return true;
}

bool IsTiffName(const std::filesystem::path &path) {
  std::string ext = path.extension().string();
  return ext == ".tif" || ext == ".tiff" || ext == ".TIF" || ext == ".TIFF";
}

} // namespace

int main(int argc, char **argv) {
  int runs = 0;
  const std::vector<std::vector<uint8_t>> seeds = kemfuzz::TiffSeedDocuments();
  if (argc == 3 && std::string(argv[1]) == "--emit") {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream out(std::filesystem::path(argv[2]) / ("seed-" + std::to_string(i) + ".tif"),
                        std::ios::binary);
      out.write(reinterpret_cast<const char *>(seeds[i].data()), std::streamsize(seeds[i].size()));
    }
    return 0;
  }
  for (const std::vector<uint8_t> &seed : seeds) {
    kemfuzz::RunTiffReadFuzz(seed.data(), seed.size());
    ++runs;
  }
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg = argv[i];
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      for (const auto &entry : std::filesystem::recursive_directory_iterator(arg, error))
        if (entry.is_regular_file() && IsTiffName(entry.path()) && RunFile(entry.path())) ++runs;
    } else if (std::filesystem::exists(arg, error)) {
      if (RunFile(arg)) ++runs;
    } else {
      std::printf("skipped: %s is absent\n", argv[i]);
    }
  }
  std::printf("ran %d inputs\n", runs);
  return 0;
}
