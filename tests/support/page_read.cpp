// A page's data read back through KemTiffPageRead (page_read.h).
#include "support/page_read.h"

namespace kemtest {

std::vector<ReadCall> ReadTranscript(KemTiffPage page, int32_t chunk, size_t maxCalls) {
  std::vector<ReadCall> calls;
  std::vector<char> buffer(chunk > 0 ? chunk : 1);
  while (calls.size() < maxCalls) {
    int32_t got = KemTiffPageRead(page, buffer.data(), chunk);
    calls.push_back({got, got > 0 ? std::string(buffer.data(), got) : std::string()});
    if (got < 0) break;
  }
  return calls;
}

std::vector<std::string> ReadUnits(KemTiffPage page, int32_t chunk) {
  std::vector<std::string> units(1);
  bool afterBoundary = false;
  for (const ReadCall &call : ReadTranscript(page, chunk)) {
    if (call.result < 0) break;
    if (call.result == 0) {
      if (!afterBoundary) units.emplace_back();
      afterBoundary = true;
      continue;
    }
    afterBoundary = false;
    units.back() += call.bytes;
  }
  if (units.back().empty()) units.pop_back();
  return units;
}

std::string ReadStream(KemTiffPage page, int32_t chunk) {
  std::string all;
  for (const std::string &unit : ReadUnits(page, chunk)) all += unit;
  return all;
}

} // namespace kemtest
