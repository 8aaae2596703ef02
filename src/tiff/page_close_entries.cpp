// Page close: which tags go into the directory, the shape of their entries,
// where the old directory kept their values, and whether anything changed.
#include <algorithm>

#include "platform/memory.h"
#include "tiff/page_close.h"

namespace kem {

namespace {

RawEntry RawAt(const TiffPage *page, uint32_t i) {
  return TiffRawEntry(page->asRead, i);
}

uint32_t RawCount(const TiffPage *page) {
  return page->asRead.rawEntries != nullptr && page->asRead.entryCount > 0
             ? uint32_t(page->asRead.entryCount)
             : 0;
}

// The tags TIFF readers take as given when absent, and the library's own
// marker, stay out of the file (TIFF 6.0 defaults: FillOrder 1, T4Options
// and T6Options 0). A Plexus TIFF document always carries them.
struct LeftOut {
  bool colorMap, planar, fillOrder, t4, t6;
  bool verbatim;  // nothing is left out, not even the library's own marker
};

LeftOut DecideLeftOut(const TiffPage *page) {
  const TagList *tags = page->tags;
  bool plexus = page->doc->plexus != 0;
  uint32_t photometric, samples, planar, value;
  LeftOut out{};
  // A page copied whole keeps every entry of its source.
  if (page->verbatim) {
    out.verbatim = true;
    return out;
  }
  out.colorMap =
      TagLongAt(ListFind(tags, PhotometricInterpretation), 0, &photometric) && photometric != 3;
  // A planar configuration matters for every multi-sample page that is not
  // stored contiguously, not only for RGB: such a value is always kept.
  const Tag *planarTag = ListFind(tags, PlanarConfiguration);
  const Tag *samplesTag = ListFind(tags, SamplesPerPixel);
  if (planarTag != nullptr && TagLongAt(samplesTag, 0, &samples) && samples != 3) {
    bool meaningful = samples > 1 && TagLongAt(planarTag, 0, &planar) && planar != 1;
    out.planar = !meaningful;
  }
  out.fillOrder = TagLongAt(ListFind(tags, FillOrder), 0, &value) && value == 1 && !plexus;
  uint32_t compression = TagFirstLongOr(ListFind(tags, Compression), 1);
  auto faxOptionKept = [&](uint32_t number) {
    return plexus || !TagLongAt(ListFind(tags, number), 0, &value) || value != 0;
  };
  out.t4 = !((compression == 2 || compression == 3) && faxOptionKept(T4Options));
  out.t6 = !(compression == 4 && faxOptionKept(T6Options));
  return out;
}

bool IsWritten(const Tag *tag, const LeftOut &out) {
  if ((TagFlags(tag) & TAG_WRITE) == 0) return false;
  uint32_t number = TagNumber(tag);
  // A directory entry has 16 bits for the tag number.
  if (number > 0xFFFF) return false;
  // Only values of the TIFF types 1 to 5 (and 0) live in memory in their file
  // form; other types are written only as they were found in the file.
  // The 8-byte integers are written too: as they are in BigTIFF, narrowed
  // in a classic file (ClassicNarrowing).
  if ((TagFlags(tag) & TAG_DEFERRED) == 0 && TagType(tag) > RATIONAL &&
      !IsEightByteInteger(TagType(tag)))
    return false;
  switch (number) {
    case ColorMap:
      return !out.colorMap;
    case PlanarConfiguration:
      return !out.planar;
    case FillOrder:
      return !out.fillOrder;
    case T4Options:
      return !out.t4;
    case T6Options:
      return !out.t6;
    case PrivateDefaultsTag:
      return out.verbatim;
    default:
      return true;
  }
}

int32_t RawIndexBuild(const TiffPage *page, CloseDirectory *dir) {
  const uint32_t count = RawCount(page);
  if (count == 0) return 0;
  if (!dir->rawOrder.Allocate(count)) return ERR_NO_MEMORY;
  dir->rawCount = count;
  for (uint32_t i = 0; i < dir->rawCount; ++i) dir->rawOrder[i] = i;
  // Equal numbers keep file order through the index tie-break (std::sort
  // needs no scratch memory, unlike a stable sort).
  std::sort(dir->rawOrder.begin(), dir->rawOrder.end(), [page](uint32_t a, uint32_t b) {
    uint16_t na = RawAt(page, a).number, nb = RawAt(page, b).number;
    return na != nb ? na < nb : a < b;
  });
  return 0;
}

// The raw entries numbered number, in file order: [*first, *last) of rawOrder.
bool RawEntriesOf(const TiffPage *page, const CloseDirectory &dir, uint32_t number,
                  const uint32_t **first, const uint32_t **last) {
  const uint32_t *begin = dir.rawOrder.data(), *end = begin + dir.rawCount;
  auto below = [page](uint32_t raw, uint32_t n) { return RawAt(page, raw).number < n; };
  auto above = [page](uint32_t n, uint32_t raw) { return n < RawAt(page, raw).number; };
  *first = std::lower_bound(begin, end, number, below);
  *last = std::upper_bound(*first, end, number, above);
  return *first != *last;
}

// A tag read from the file that the host left as it was, kept as read
// (KeepAsReadTag): *raw is the entry it was loaded from, the last of its
// number (the tag list keeps the later entry).
bool KeptAsRead(const TiffPage *page, const CloseDirectory &dir, bool keep, const Tag *tag,
                uint32_t *raw) {
  const uint32_t flags = TagFlags(tag);
  if (!keep || (flags & (TAG_WRITE | TAG_FROMFILE | TAG_CHANGED)) != (TAG_WRITE | TAG_FROMFILE))
    return false;
  const uint32_t *first, *last;
  if (TagNumber(tag) > 0xFFFF || !RawEntriesOf(page, dir, TagNumber(tag), &first, &last))
    return false;
  *raw = last[-1];
  return true;
}

// Whether a LONG8 or IFD8 tag in memory goes into a classic file, which has
// no 8-byte types, as a LONG: 0 when every element fits 32 bits (or the file
// is BigTIFF, or the tag is of another type), ERR_OUT_OF_RANGE when one does
// not, ERR_NOT_SUPPORTED for SLONG8. A refusal stops the close before it
// writes anything.
int32_t ClassicNarrowing(const TiffPage *page, const Tag *tag) {
  if (page->doc->bigTiff || !IsEightByteInteger(TagType(tag)) ||
      (TagFlags(tag) & TAG_DEFERRED) != 0)
    return 0;
  if (TagType(tag) == SLONG8) return ERR_NOT_SUPPORTED;
  for (uint32_t i = 0; i < TagCount(tag); ++i) {
    uint64_t value = 0;
    if (TagGetData(tag, i, LONG8, 1, &value) == 0 && value > UINT32_MAX) return ERR_OUT_OF_RANGE;
  }
  return 0;
}

bool NarrowedForClassic(const TiffPage *page, const Tag *tag) {
  return !page->doc->bigTiff && IsEightByteInteger(TagType(tag)) &&
         (TagFlags(tag) & TAG_DEFERRED) == 0;
}

void FillEntry(const TiffPage *page, const CloseDirectory &dir, Tag *tag, CloseEntry *entry) {
  entry->tag = tag;
  entry->number = uint16_t(TagNumber(tag));
  entry->type = uint16_t(NarrowedForClassic(page, tag) ? uint32_t{LONG} : TagType(tag));
  entry->count = TagCount(tag);
  entry->size = StoredValueSize(entry->type, entry->count);
  entry->outOfLine = !StoredInEntry(TiffLayout(page->doc), entry->type, entry->count);
  entry->deferred = (TagFlags(tag) & TAG_DEFERRED) != 0;
  if (entry->deferred) entry->offset = TagDeferredOffset(tag);
  const uint32_t *first, *last;
  if (dir.rawCount == 0 || !RawEntriesOf(page, dir, entry->number, &first, &last)) return;
  RawEntry raw = RawAt(page, *first);
  entry->inOld = true;
  uint64_t rawSize = StoredValueSize(raw.type, raw.count);
  if (!StoredInEntry(TiffLayout(page->doc), raw.type, raw.count)) {
    entry->hasOld = true;
    entry->oldOffset = raw.offset;
    entry->oldSize = rawSize;
  }
}

// The entry as read: its value stays where it is, in the entry or out of line.
void FillEntryAsRead(const TiffPage *page, Tag *tag, uint32_t rawPos, CloseEntry *entry) {
  RawEntry raw = RawAt(page, rawPos);
  entry->tag = tag;
  entry->number = raw.number;
  entry->type = raw.type;
  entry->count = raw.count;
  entry->size = StoredValueSize(raw.type, raw.count);
  entry->outOfLine = !StoredInEntry(TiffLayout(page->doc), raw.type, raw.count);
  entry->deferred = true;
  entry->asRead = true;
  entry->rawPos = rawPos;
  entry->inOld = true;
  // A BigTIFF value of five to eight bytes lies in its entry, and rawEntries
  // holds the offset of that value field: its bytes are read from there.
  if (!entry->outOfLine && entry->size > 4) entry->offset = raw.offset;
  if (entry->outOfLine) {
    entry->offset = raw.offset;
    entry->hasOld = true;
    entry->oldOffset = raw.offset;
    entry->oldSize = entry->size;
  }
}

// The arrays that say where a page's data lies. A rewrite writes them as
// read unless the host changed them, in every mode: what page open made of a
// missing or zero count (a sparse writer's empty strip) is for reading only,
// and never becomes a count in the file.
bool LocatesData(const Tag *tag) {
  const uint32_t number = TagNumber(tag);
  return number == StripOffsets || number == StripByteCounts || number == TileOffsets ||
         number == TileByteCounts;
}

}  // namespace

int32_t CloseSelectEntries(TiffPage *page, CloseDirectory *dir) {
  LeftOut out = DecideLeftOut(page);
  if (RawIndexBuild(page, dir) != 0) return ERR_NO_MEMORY;
  const bool asRead = !page->verbatim && dir->rawCount != 0;
  const bool keep = asRead && TiffKeepAsRead(page->doc);
  auto kept = [&](const Tag *tag, uint32_t *raw) {
    return KeptAsRead(page, *dir, keep || (asRead && LocatesData(tag)), tag, raw);
  };
  int32_t size = ListSize(page->tags);
  uint32_t written = 0, raw = 0;
  for (int32_t i = 0; i < size; ++i) {
    const Tag *tag = ListAt(page->tags, i);
    const bool asStored = kept(tag, &raw);
    const bool goesIn = asStored || IsWritten(tag, out);
    if (goesIn && !asStored) {
      const int32_t refused = ClassicNarrowing(page, tag);
      if (refused != 0) return refused;
    }
    written += goesIn ? 1 : 0;
  }
  // The entry count of a directory is a signed 16-bit number.
  if (written > 32767) return ERR_OUT_OF_RANGE;
  if (!dir->entries.Allocate(size_t{written} + 1, true)) return ERR_NO_MEMORY;
  dir->count = 0;
  for (int32_t i = 0; i < size; ++i) {
    Tag *tag = ListAt(page->tags, i);
    if (kept(tag, &raw))
      FillEntryAsRead(page, tag, raw, &dir->entries[dir->count++]);
    else if (IsWritten(tag, out))
      FillEntry(page, *dir, tag, &dir->entries[dir->count++]);
  }
  return 0;
}

namespace {

// Whether the tags to be written are those of the directory read, apart from
// the tags close leaves out and the order of the entries: every entry read
// has a tag meant for the file, and every tag written an entry read. The
// entries by number are walked beside the list (both in tag order).
bool SameTagsAsRead(const TiffPage *page, const CloseDirectory *dir) {
  for (uint32_t i = 0; i < dir->count; ++i)
    if (!dir->entries[i].inOld) return false;
  const TagList *tags = page->tags;
  int32_t at = 0;
  for (uint32_t i = 0; i < dir->rawCount; ++i) {
    const uint32_t number = RawAt(page, dir->rawOrder[i]).number;
    while (at < tags->count && TagNumber(tags->entries[at]) < number) ++at;
    if (at == tags->count || TagNumber(tags->entries[at]) != number ||
        (TagFlags(tags->entries[at]) & TAG_WRITE) == 0)
      return false;
  }
  return true;
}

}  // namespace

bool CloseHostChanged(const TiffPage *page, const CloseDirectory *dir) {
  if (page->asRead.rawEntries == nullptr) return true;
  for (uint32_t i = 0; i < dir->count; ++i)
    if ((TagFlags(dir->entries[i].tag) & TAG_CHANGED) != 0) return true;
  return !SameTagsAsRead(page, dir);
}

bool ClosePageChanged(const TiffPage *page, const CloseDirectory *dir) {
  if (CloseHostChanged(page, dir)) return true;
  // A document opened without write access cannot be normalized (tags left
  // out, entries put in order), and one that keeps entries as read is not:
  // a page the host did not change is unchanged.
  if (page->doc->readOnly || TiffKeepAsRead(page->doc)) return false;
  if (dir->count != RawCount(page) || int32_t(dir->count) != page->asRead.entryCount) return true;
  for (uint32_t i = 0; i < dir->count; ++i)
    if (RawAt(page, i).number != dir->entries[i].number) return true;
  return false;
}

bool CloseUnchangedReadOnly(const TiffPage *page) {
  const TagList *tags = page->tags;
  // Past 32767 entries the selection refuses the directory: left to it.
  if (!page->doc->readOnly || PageIsWriting(page) || page->asRead.rawEntries == nullptr ||
      tags->count > 32767)
    return false;
  const uint32_t rawCount = RawCount(page);
  uint32_t raw = 0;
  for (int32_t i = 0; i < tags->count; ++i) {
    const Tag *tag = tags->entries[i];
    const uint32_t flags = TagFlags(tag);
    if ((flags & TAG_CHANGED) != 0) return false;
    if ((flags & TAG_WRITE) == 0) continue;
    // The list is in ascending order: so must the entries be, one a number.
    if (raw == rawCount || RawAt(page, raw).number != TagNumber(tag)) return false;
    if (raw > 0 && RawAt(page, raw - 1).number >= RawAt(page, raw).number) return false;
    ++raw;
  }
  return raw == rawCount;
}

}  // namespace kem
