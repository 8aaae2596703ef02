// What page open adds to a directory read without MODE_RAW: the tags that
// TIFF 6.0 lets a writer leave out, the row size, repairs of missing or
// impossible ImageLength, RowsPerStrip and first strip byte count, and the
// mapping of Orientation to the page's own values.
#include <cstdint>

#include "tiff/tiff_internal.h"

namespace kem {

namespace {

// Adds a tag of one value that is never written back (flags 0). The value is
// stored as a 32-bit word so that a large one survives in a SHORT tag.
int32_t AddHiddenTag(TiffPage *page, uint32_t number, uint32_t type, uint32_t value) {
  Tag *tag = TagNew(number, type, 0);
  int32_t status = TiffPageInsertTag(page, tag);
  if (status != 0) return status;
  return TagSetData(tag, 0, LONG, 1, &value);
}

int32_t SetFirstValue(Tag *tag, int64_t value) {
  uint32_t word = uint32_t(value);
  return TagSetData(tag, 0, LONG, 1, &word);
}

// A strip byte count as stored is signed; a negative one means "to the end".
int64_t StripCount(uint32_t stored) {
  int32_t signedCount = int32_t(stored);
  return signedCount < 0 ? INT32_MAX : signedCount;
}

// *slots is the page's, and is taken afresh when a tag was added.
int32_t AddMissingDefaults(TiffPage *page, PageTagSlots *slots) {
  const struct {
    uint32_t number;
    const Tag *found;
  } defaulted[] = {{BitsPerSample, slots->bitsPerSample},
                   {SamplesPerPixel, slots->samplesPerPixel},
                   {Compression, slots->compression}};
  bool added = false;
  for (const auto &entry : defaulted) {
    if (entry.found != nullptr) continue;
    int32_t status = AddHiddenTag(page, entry.number, SHORT, 1);
    if (status != 0) return status;
    added = true;
  }
  if (added) *slots = TiffPageFindSlots(page);
  return 0;
}

// A missing ImageLength from the first strip byte count (when the file gave
// one), then RowsPerStrip no larger than the image.
int32_t CorrectImageLength(TiffPage *page, PageTagSlots slots, bool fileHadCounts) {
  uint32_t firstCount;
  if (slots.imageLength == nullptr && page->rowBytes != 0 && fileHadCounts &&
      TagLongAt(slots.stripByteCounts, 0, &firstCount)) {
    int64_t rows = StripCount(firstCount) / page->rowBytes;
    int32_t status = AddHiddenTag(page, ImageLength, SHORT, uint32_t(rows));
    if (status != 0) return status;
    slots = TiffPageFindSlots(page);
  }
  uint32_t length, rows;
  if (TagLongAt(slots.imageLength, 0, &length) && length != 0 &&
      TagLongAt(slots.rowsPerStrip, 0, &rows) && (int32_t(rows) < 0 || rows > length))
    return SetFirstValue(slots.rowsPerStrip, length);
  return 0;
}

// A single-strip page whose byte count is missing, zero or too large gets
// one that the file can hold: from the row size where known, never past the
// end of the file and never into a directory the page directory knows.
// A page of several strips is left as stored: there a zero count is an
// empty strip (a sparse file's unwritten block), and the rest of the file
// is other strips' data. *pageSlots is taken afresh when the count is added.
int32_t CorrectFirstStrip(TiffPage *page, PageTagSlots *pageSlots) {
  TiffDoc *doc = page->doc;
  uint64_t firstOffset;
  if (pageSlots->stripOffsets == nullptr || TagCount(pageSlots->stripOffsets) != 1) return 0;
  // An offset past any file (a hostile 8-byte one) is left as stored.
  if (!TagOffsetAt(pageSlots->stripOffsets, 0, &firstOffset) || firstOffset > uint64_t(INT64_MAX / 2))
    return 0;
  // A strip that starts inside the 8-byte header holds no data: offset 0 is
  // a sparse writer's unwritten block, whose count 0 stays (the page reads
  // as one empty strip, not as the header).
  if (firstOffset < 8 && TagFirstLongOr(pageSlots->stripByteCounts, 0) == 0) return 0;
  if (pageSlots->stripByteCounts == nullptr) {
    int32_t status = AddHiddenTag(page, StripByteCounts, LONG, 0);
    if (status != 0) return status;
    *pageSlots = TiffPageFindSlots(page);
  }
  const PageTagSlots &slots = *pageSlots;
  const int64_t o0 = int64_t(firstOffset);
  const int64_t fileEnd = doc->fileEnd;
  uint32_t stored = TagFirstLongOr(slots.stripByteCounts, 0);
  int64_t c0 = StripCount(stored);
  bool changed = false;

  if (int32_t(stored) <= 0) {
    c0 = fileEnd - o0;
    if (page->rowBytes != 0) {
      uint32_t rows = TagFirstLongOr(slots.rowsPerStrip, 0);
      if (rows >= 1 && rows <= 65534) c0 = int64_t{rows} * page->rowBytes;
      uint32_t length = TagFirstLongOr(slots.imageLength, 0);
      if (length >= 1 && length <= 65534) c0 = int64_t{length} * page->rowBytes;
    }
    changed = true;
  }
  if (o0 + c0 > fileEnd) {
    c0 = fileEnd - o0;
    changed = true;
  }
  // A strip that starts at or past the end of the file holds nothing.
  if (c0 < 0) c0 = 0;
  // Of the known directories inside the strip, the lowest bounds it.
  uint64_t directory = 0;
  int32_t status = TiffLowestKnownDirectoryAbove(doc, firstOffset, &directory);
  if (status != 0) return status;
  if (directory != 0 && int64_t(directory) < o0 + c0) {
    c0 = int64_t(directory) - o0;
    changed = true;
  }
  return changed ? SetFirstValue(slots.stripByteCounts, c0) : 0;
}

} // namespace

int32_t TiffPageRowBytes(const PageTagSlots &slots) {
  uint64_t bitsPerSample = TagFirstLongOr(slots.bitsPerSample, 1);
  uint64_t samples = TagFirstLongOr(slots.samplesPerPixel, 1);
  uint64_t width = TagFirstLongOr(slots.imageWidth, 0);
  uint32_t compression = TagFirstLongOr(slots.compression, 1);
  // Each factor is below 2^32, and a row of more than 2^31 - 1 bytes has no
  // size that this library can hold: such a row counts as none.
  constexpr uint64_t kMaxBits = uint64_t{INT32_MAX} * 8;
  uint64_t bits = bitsPerSample * samples;
  if (bits != 0 && width > kMaxBits / bits) return 0;
  bits *= width;
  uint64_t bytes;
  switch (compression) {
  case 1: bytes = (bits + 7) / 8; break;
  case 32771: bytes = (bits + 15) / 16 * 2; break;
  case 50001: bytes = (bits + 31) / 32 * 4; break;
  default: return 0;
  }
  return bytes > INT32_MAX ? 0 : int32_t(bytes);
}

int32_t TiffPageCorrect(TiffPage *page) {
  // One look-up serves every correction; each takes it afresh only after it
  // adds a tag.
  PageTagSlots slots = TiffPageFindSlots(page);
  if (slots.stripOffsets == nullptr && slots.tileOffsets == nullptr) return ERR_NO_IMAGE_DATA;
  int32_t status = AddMissingDefaults(page, &slots);
  if (status != 0) return status;
  page->rowBytes = TiffPageRowBytes(slots);
  const bool fileHadCounts = slots.stripByteCounts != nullptr;
  if (slots.tileByteCounts != nullptr) return CorrectImageLength(page, slots, fileHadCounts);
  // ImageLength is derived from the first strip byte count as cut to what
  // the file holds: a count that claims more would make rows that are not
  // there. (The count's own repairs use ImageLength only when the file gave it.)
  status = CorrectFirstStrip(page, &slots);
  if (status != 0) return status;
  return CorrectImageLength(page, slots, fileHadCounts);
}

void TiffPageOrientToPage(TiffPage *page) {
  Tag *orientation = ListFind(page->tags, Orientation);
  uint32_t value;
  // Values outside 1 to 8 have no page value and are kept as they are.
  if (TagLongAt(orientation, 0, &value) && value >= 1 && value <= 8)
    SetFirstValue(orientation, ORIENT_TO_PAGE[value - 1]);
}

} // namespace kem
