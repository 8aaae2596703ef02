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
  KemtList tags = KemTiffPageTags(page);
  const bool tiled = KemtListFind(tags, 325) != 0;
  const KemtTag counts = KemtListFind(tags, tiled ? 325 : 279);
  std::vector<std::string> units(1);
  int zeros = 0;  // boundary results since the last bytes
  for (const ReadCall &call : ReadTranscript(page, chunk)) {
    if (call.result < 0) break;
    if (call.result == 0) {
      // One boundary result ends a strip, two a tile; an empty unit is its
      // boundary alone.
      if (++zeros == (tiled ? 2 : 1)) {
        units.emplace_back();
        zeros = 0;
      }
      continue;
    }
    units.back() += call.bytes;
  }
  // No boundary and no bytes: the one empty unit of a page that lists one;
  // otherwise none was delivered (the read ended in the first).
  uint32_t listed = 0;
  if (counts != 0) KemtTagGetCount(counts, &listed);
  if (units.size() == 1 && units[0].empty() && listed != 1) units.clear();
  return units;
}

std::string ReadStream(KemTiffPage page, int32_t chunk) {
  std::string all;
  for (const std::string &unit : ReadUnits(page, chunk)) all += unit;
  return all;
}

} // namespace kemtest
