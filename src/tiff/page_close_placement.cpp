// Page close: where the directory and its out-of-line values go.
//
// A directory goes either to the end of the file or over a room that belongs
// to the page alone: the old directory of a read page (with the values that
// follow it without a gap), the 512 bytes reserved in front of the data in
// the directory-before-data layout, or the whole tail of the file when the
// old directory and its values are the last thing in it. Values are placed
// one after another behind the directory; a value that stays where it is
// (left in the file, or unchanged at its old place) is stepped around, and so
// is every byte a read page's old directory uses; a layout that does not fit
// its room is given up for the end of the file. Nothing outside the page's
// own bytes is ever written.
#include <algorithm>

#include "platform/memory.h"
#include "tiff/page_close.h"

namespace kem {

namespace {

constexpr uint64_t kUnbounded = UINT64_MAX;

struct Range {
  uint64_t start;
  uint64_t end;
  uint64_t reach = 0;  // once sorted: the largest end of this range and those before
};

// Ranges of the file that must stay as they are, sorted by start. A search
// skips the ranges that end before it, so that placing every value of a
// directory of thousands of them stays fast.
class Fixed {
 public:
  bool Reserve(uint32_t capacity) { return ranges_.Allocate(size_t{capacity} + 1); }
  void Clear() { count_ = 0; }
  void Add(uint64_t start, uint64_t end) { ranges_[count_++] = {start, end}; }
  void Sort() {
    std::sort(begin(), end(), [](const Range &a, const Range &b) { return a.start < b.start; });
    uint64_t reach = 0;
    for (Range &range : *this) range.reach = reach = std::max(reach, range.end);
  }
  bool Overlaps(uint64_t start, uint64_t end) const {
    for (uint32_t i = FirstReaching(start); i < count_ && ranges_[i].start < end; ++i)
      if (ranges_[i].end > start) return true;
    return false;
  }
  // The first position at or after start where size bytes touch no range.
  uint64_t FirstFree(uint64_t start, uint64_t size) const {
    for (uint32_t i = FirstReaching(start); i < count_; ++i) {
      if (ranges_[i].start >= start + size) break;
      if (ranges_[i].end > start) start = RoundEven(ranges_[i].end);
    }
    return start;
  }
  Range *begin() const { return ranges_.data(); }
  Range *end() const { return ranges_.data() + count_; }

 private:
  // The first range that it or one before it reaches past offset: no range
  // before it does.
  uint32_t FirstReaching(uint64_t offset) const {
    const Range *first = std::partition_point(
        begin(), end(), [offset](const Range &r) { return r.reach <= offset; });
    return uint32_t(first - begin());
  }

  ScratchArray<Range> ranges_;
  uint32_t count_ = 0;
};

// Where the value of an entry of the page's old directory lies; false when
// the entry holds it.
bool OldValueRange(const DirectoryLayout &layout, const RawEntry &raw, Range *range) {
  if (StoredInEntry(layout, raw.type, raw.count)) return false;
  *range = {raw.offset, SaturatingEnd(raw.offset, StoredValueSize(raw.type, raw.count))};
  return true;
}

struct Attempt {
  uint64_t dirPos;
  uint64_t valueStart;
  uint64_t limit;
};

// Bytes a read page's live directory uses: its entries with the next field
// and the out-of-line values they name. The values of the new directory are
// written before the one write that switches old for new (the directory over
// the old one, or the link to it), so none of them may land there: a write
// that stops for good would leave a mix of old and new. Empty for a new page.
class LiveBytes {
 public:
  bool Measure(const TiffPage *page) {
    uint32_t n = page->asRead.entryCount > 0 ? uint32_t(page->asRead.entryCount) : 0;
    if (!ranges_.Reserve(n)) return false;
    fileEnd_ = page->doc->fileEnd > 0 ? uint64_t(page->doc->fileEnd) : 0;
    uint64_t at = TiffPageOffset(page->doc, uint32_t(page->index));
    Add({at, at + DirectorySize(TiffLayout(page->doc), n)});
    Range value;
    for (uint32_t i = 0; i < n; ++i)
      if (OldValueRange(TiffLayout(page->doc), TiffRawEntry(page->asRead, i), &value)) Add(value);
    ranges_.Sort();
    return true;
  }
  const Fixed &Ranges() const { return ranges_; }

 private:
  // Bytes at or past the end of the file hold nothing (a hostile offset).
  void Add(const Range &range) {
    if (range.start < fileEnd_) ranges_.Add(range.start, std::min(range.end, fileEnd_));
  }

  Fixed ranges_;
  uint64_t fileEnd_ = 0;
};

struct Placer {
  TiffPage *page;
  CloseDirectory *dir;
  Fixed fixed;  // room for one range per entry
  LiveBytes live;

  bool TryLayout(const Attempt &attempt);
  uint64_t FirstFree(uint64_t start, uint64_t size) const;
};

// The first position at or after start where size bytes touch neither a
// value that stays nor a byte of the live directory.
uint64_t Placer::FirstFree(uint64_t start, uint64_t size) const {
  for (;;) {
    uint64_t at = live.Ranges().FirstFree(fixed.FirstFree(start, size), size);
    if (at == start) return at;
    start = at;
  }
}

// Places every out-of-line value for a directory at attempt.dirPos; false
// when the directory or a value would not fit the room.
bool Placer::TryLayout(const Attempt &attempt) {
  TiffDoc *doc = page->doc;
  uint64_t dirEnd = attempt.dirPos + DirectorySize(TiffLayout(doc), dir->count);
  if (dirEnd > attempt.limit) return false;
  fixed.Clear();
  // Values left in the file that lie where this layout may write. Bytes at
  // or past the end of the file hold nothing to protect.
  for (uint32_t i = 0; i < dir->count; ++i) {
    const CloseEntry &entry = dir->entries[i];
    uint64_t start = entry.offset, end = SaturatingEnd(start, entry.size);
    if (entry.outOfLine && entry.deferred && end > attempt.dirPos && start < uint64_t(doc->fileEnd))
      fixed.Add(start, std::min(end, uint64_t(doc->fileEnd)));
  }
  fixed.Sort();
  if (fixed.Overlaps(attempt.dirPos, dirEnd)) return false;

  // First the values that stay where they are, then the ones to be written,
  // behind them. A changed value is never written over its old bytes, which
  // the live directory still names: it goes where nothing live is, and the
  // values after its old place can stay.
  uint64_t cursor = attempt.valueStart;
  for (uint32_t i = 0; i < dir->count; ++i) {
    CloseEntry &entry = dir->entries[i];
    if (!entry.outOfLine || entry.deferred) continue;
    entry.kept = false;
    entry.write = true;
    if (!entry.hasOld) continue;
    bool changed = (TagFlags(entry.tag) & TAG_CHANGED) != 0;
    uint64_t old = entry.oldOffset;
    if (changed || entry.size > entry.oldSize) {
      if (old == cursor) cursor = RoundEven(SaturatingEnd(old, entry.oldSize));
      continue;
    }
    // Before the directory: the old place holds the value whatever this
    // layout does. At or after the next value position, inside the room: it
    // is where the layout would put it anyway, or past a gap (the old place
    // of a value that moved before).
    const uint64_t oldEnd = SaturatingEnd(old, entry.size);
    bool before = oldEnd <= attempt.dirPos;
    bool ahead = old >= cursor && oldEnd <= attempt.limit && !fixed.Overlaps(old, oldEnd);
    if (before || ahead) {
      entry.kept = true;
      entry.offset = entry.oldOffset;
      entry.write = false;
      if (ahead) cursor = RoundEven(oldEnd);
    }
  }
  for (uint32_t i = 0; i < dir->count; ++i) {
    CloseEntry &entry = dir->entries[i];
    if (!entry.outOfLine || entry.deferred || entry.kept) continue;
    // Room for the pad byte of an odd value too: it must not land on a
    // live byte either.
    uint64_t at = FirstFree(cursor, RoundEven(entry.size));
    if (at + entry.size > attempt.limit || at + entry.size > TiffFileLimit(doc)) return false;
    entry.offset = at;
    cursor = RoundEven(at + entry.size);
  }
  dir->dirPos = attempt.dirPos;
  dir->valueEnd = cursor;
  dir->limit = attempt.limit;
  return true;
}

// The old directory and the out-of-line values that follow it without a gap
// (the way this library writes them): bytes of the page alone. Returns the
// end of that run.
uint64_t OwnedEnd(const TiffPage *page, uint64_t dirOffset) {
  uint32_t n = page->asRead.entryCount > 0 ? uint32_t(page->asRead.entryCount) : 0;
  uint64_t end = dirOffset + DirectorySize(TiffLayout(page->doc), n);
  Fixed values;
  if (!values.Reserve(n)) return end;
  Range value;
  for (uint32_t i = 0; i < n; ++i)
    if (OldValueRange(TiffLayout(page->doc), TiffRawEntry(page->asRead, i), &value) && value.start >= dirOffset)
      values.Add(value.start, value.end);
  values.Sort();
  for (const Range &value : values) {
    if (value.start > RoundEven(end)) break;
    end = std::max(end, value.end);
  }
  return end;
}

// The smallest strip (or tile) offset of the page; false when it has none.
bool LowestDataOffset(const TiffPage *page, uint64_t *lowest) {
  const Tag *offsets = ListFind(page->tags, StripOffsets);
  if (offsets == nullptr) offsets = ListFind(page->tags, TileOffsets);
  if (offsets == nullptr || TagCount(offsets) == 0 || (TagFlags(offsets) & TAG_DEFERRED) != 0)
    return false;
  bool found = false;
  for (uint32_t i = 0; i < TagCount(offsets); ++i) {
    uint64_t offset;
    if (TagGetData(offsets, i, LONG8, 1, &offset) != 0) break;
    if (!found || offset < *lowest) *lowest = offset;
    found = true;
  }
  return found;
}

// Whether the directory of another page the page directory knows reaches
// into [start, end): such a room is not this page's, whatever its strip
// offsets say.
bool OtherDirectoryWithin(const TiffPage *page, uint64_t start, uint64_t end) {
  const TiffDoc *doc = page->doc;
  for (uint32_t p = 1; p <= TiffKnownPages(doc); ++p) {
    if (p == uint32_t(page->index)) continue;
    int16_t entries = TiffPageEntryCount(doc, p);
    uint64_t at = TiffPageOffset(doc, p);
    uint64_t size = DirectorySize(TiffLayout(doc), entries > 0 ? uint32_t(entries) : 0);
    if (at < end && at + size > start) return true;
  }
  return false;
}

bool DocumentHasPage2(TiffDoc *doc) {
  return TiffEnsureDirectory(doc, 2) == 0;
}

bool PlaceReadPageBeforeData(Placer &placer, uint64_t dirOffset) {
  TiffPage *page = placer.page;
  CloseDirectory *dir = placer.dir;
  TiffDoc *doc = page->doc;
  uint64_t valueStart = dirOffset + DirectorySize(TiffLayout(doc), dir->count);
  uint64_t owned = OwnedEnd(page, dirOffset);
  if (placer.TryLayout({dirOffset, valueStart, owned})) return true;
  uint64_t lowest;
  if (LowestDataOffset(page, &lowest) && lowest == dirOffset + kStripReserve &&
      !OtherDirectoryWithin(page, dirOffset, lowest))
    return placer.TryLayout({dirOffset, valueStart, lowest});
  // The old directory and its values end the file: the page may grow there.
  if (!DocumentHasPage2(doc) && int32_t(dir->count) <= page->asRead.entryCount &&
      RoundEven(owned) >= uint64_t(doc->fileEnd))
    return placer.TryLayout({dirOffset, valueStart, kUnbounded});
  return false;
}

bool PlaceNewPageBeforeData(Placer &placer) {
  TiffPage *page = placer.page;
  CloseDirectory *dir = placer.dir;
  uint64_t lowest;
  if (!LowestDataOffset(page, &lowest) || lowest < kStripReserve + 8) return false;
  // Only the room this page's own first strip reserved: a strip offset the
  // host pointed at older bytes of the file (data of another page, whose
  // directory may lie right in front of it) has no room of this page there.
  if (page->write.reservedStrip == 0 || lowest != page->write.reservedStrip) return false;
  uint64_t dirPos = lowest - kStripReserve;
  return placer.TryLayout({dirPos, dirPos + DirectorySize(TiffLayout(page->doc), dir->count), lowest});
}

int32_t PlaceAtFileEnd(Placer &placer) {
  TiffPage *page = placer.page;
  CloseDirectory *dir = placer.dir;
  TiffDoc *doc = page->doc;
  uint64_t end = doc->fileEnd > 0 ? uint64_t(doc->fileEnd) : 0;
  uint64_t dirPos = RoundEven(end);
  // A classic file ends at 2^32 - 1: a close that would pass it writes
  // nothing.
  if (dirPos + DirectorySize(TiffLayout(doc), dir->count) > TiffFileLimit(doc)) return ERR_OUT_OF_RANGE;
  if (!placer.TryLayout({dirPos, dirPos + DirectorySize(TiffLayout(doc), dir->count), kUnbounded}))
    return ERR_OUT_OF_RANGE;  // only a value past the file's limit fails here
  dir->atFileEnd = true;
  // A local file's pad byte is a hole that the directory written past it
  // leaves reading as zero; a host's functions write it.
  if (dirPos == end || TiffDefaultFunctions(doc)) return 0;
  static const uint8_t kZero = 0;
  int32_t status = TiffSeekExact(doc, end);
  if (status == 0) status = TiffWriteBytes(doc, &kZero, 1);
  if (status != 0) doc->position = -1;
  return status;
}

}  // namespace

int32_t ClosePlaceDirectory(TiffPage *page, CloseDirectory *dir) {
  TiffDoc *doc = page->doc;
  bool reading = !PageIsWriting(page);
  uint64_t dirOffset = reading ? TiffPageOffset(doc, uint32_t(page->index)) : 0;
  Placer placer{page, dir, {}, {}};
  if (!placer.fixed.Reserve(dir->count)) return ERR_NO_MEMORY;
  if (reading && !placer.live.Measure(page)) return ERR_NO_MEMORY;
  // The rooms of a read page are measured from the directory it was read
  // from. When the page was opened twice and the other record's close has
  // since moved or reshaped that directory, the page directory no longer
  // holds this record's entry count, and the room is not known: the end.
  if (reading && TiffPageEntryCount(doc, uint32_t(page->index)) != page->asRead.entryCount)
    return PlaceAtFileEnd(placer);
  bool placed = false;
  if (doc->ifdBeforeData != 0) {
    placed = reading ? PlaceReadPageBeforeData(placer, dirOffset) : PlaceNewPageBeforeData(placer);
  } else if (reading && int32_t(dir->count) <= page->asRead.entryCount) {
    // Rewritten over the old directory, which is at least as large; every
    // value that has to move goes to the end of the file (which another
    // program may have left odd: the first value then starts there).
    uint64_t end = doc->fileEnd > 0 ? uint64_t(doc->fileEnd) : 0;
    placed = placer.TryLayout({dirOffset, end, kUnbounded});
  }
  return placed ? 0 : PlaceAtFileEnd(placer);
}

}  // namespace kem
