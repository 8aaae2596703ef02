/*
 * Reads the raw bytes of a file's strips or tiles with libtiff, page by page, and keeps the first
 * error it reports. While LibtiffRawUnits runs, its own handlers replace libtiff's process-wide
 * ones, and g_firstError points into its result. Without libtiff it returns an empty result.
 */
#include "support/libtiff_units.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#if KEMTIFFN_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace kemtest {

#if KEMTIFFN_HAVE_LIBTIFF
namespace {

std::string *g_firstError = nullptr;

void KeepFirstError(const char *module, const char *format, va_list args) {
  if (g_firstError == nullptr || !g_firstError->empty()) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  *g_firstError = std::string(module != nullptr ? module : "") + ": " + text;
}
void Quiet(const char *, const char *, va_list) {}

}  // namespace

RawUnits LibtiffPageUnits(TIFF *tif) {
  RawUnits units;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t *counts = nullptr;
  TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
  for (uint32_t i = 0; counts != nullptr && i < n; ++i) {
    // Stopping here, instead of skipping the unit, keeps units[i] the bytes of strip or tile i.
    if (counts[i] > (64u << 20)) break;
    std::string bytes(size_t(counts[i]), '\0');
    const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, bytes.data(), tmsize_t(bytes.size()))
                               : TIFFReadRawStrip(tif, i, bytes.data(), tmsize_t(bytes.size()));
    // A failed read returns -1 and leaves an empty string in its place, so later units keep their
    // numbers.
    bytes.resize(got > 0 ? size_t(got) : 0);
    units.push_back(bytes);
  }
  return units;
}

LibtiffPages LibtiffRawUnits(const std::string &path) {
  LibtiffPages result;
  g_firstError = &result.firstError;
  TIFFErrorHandler oldError = TIFFSetErrorHandler(KeepFirstError);
  TIFFErrorHandler oldWarning = TIFFSetWarningHandler(Quiet);
  // "m": no memory mapping; "c": single strips are not cut into pieces.
  if (TIFF *tif = TIFFOpen(path.c_str(), "rmc")) {
    result.opened = true;
    // TIFFOpen has already read the first directory, so it is taken before TIFFReadDirectory moves
    // on.
    do result.pages.push_back(LibtiffPageUnits(tif));
    while (TIFFReadDirectory(tif));
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  g_firstError = nullptr;
  return result;
}
#else
LibtiffPages LibtiffRawUnits(const std::string &) {
  return {};
}
#endif

}  // namespace kemtest
