// Drives the write side the way a careless host might: pages opened in every
// mode (several at once), tags of any type and count set, removed or marked
// changed, strips written in pieces, zero-length writes, old-style JPEG
// streams cut anywhere, closes, moves and deletes, on a document that starts
// as the fuzz input's file or as a new one. The resulting bytes are then read
// back like any hostile file. For a document the library made itself, the
// chain read back must be the one its page directory knew.
//
// Input: byte 0 flags (tiff_write_fuzz.h), bytes 1-2 the script length
// (little-endian), the script, then the starting file when kStartFromFile.
#include "tiff_write_fuzz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kemtiffn.h"
#include "memory_file.h"
#include "platform/memory.h"
#include "tiff/tiff_internal.h"
#include "tiff_read_fuzz.h"

namespace kemfuzz {
namespace {

constexpr uint32_t kSlots = 4;
constexpr uint32_t kPageOffsetsTag = 2306;

// The operations of a script, one byte each, followed by their arguments.
enum Op : uint8_t {
  kOpen, kSetTag, kWrite, kEndStrip, kClose, kRemoveTag, kJpeg, kMove, kDelete,
  kCount, kReset, kRead, kMarkChanged, kLayout, kOps
};

class Script {
public:
  Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return uint16_t(U8() | U8() << 8); }

private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// Tags the driver treats specially, and a few no reader knows.
constexpr uint32_t kTagNumbers[] = {
    256, 257, 258, 259, 262, 266, 273, 274, 277, 278, 279, 282, 284, 292, 293, 320,
    322, 323, 324, 325, 512, 513, 514, 519, 520, 521, 1792, 33000, 65000, 65535, 70000};

uint32_t TagNumber(Script &s) {
  uint8_t pick = s.U8();
  if (pick < 200) return kTagNumbers[pick % (sizeof kTagNumbers / sizeof kTagNumbers[0])];
  return s.U16();
}

void Fill(uint8_t *bytes, size_t size, uint8_t seed) {
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 37 + (i >> 8));
}

// Baseline JPEG stream with its tables, for the marker scanner: SOI, DQT,
// SOF0 of three components, DHT, SOS, scan bytes with a stuffed 0xFF, EOI.
std::vector<uint8_t> JpegStream() {
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  for (int i = 0; i < 64; ++i) j.push_back(uint8_t(i + 1));
  j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x11,
                     0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
  for (int i = 0; i < 15; ++i) j.push_back(0);
  j.push_back(0x05);
  j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00,
                     0x3F, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xDB, 0x56, 0xFF, 0xD9});
  return j;
}

struct Driver {
  KemTiffDoc doc = 0;
  // KEMFUZZ_TRACE set: each operation is printed, to replay a finding.
  bool trace = std::getenv("KEMFUZZ_TRACE") != nullptr;
  KemTiffPage pages[kSlots] = {};
  uint8_t buffer[8192];

  KemTiffPage &Slot(Script &s) { return pages[s.U8() % kSlots]; }
  void Trace(uint8_t op) const;

  void Close(KemTiffPage &page) {
    if (page != 0) {
      int32_t status = KemTiffPageClose(page);
      if (trace) std::fprintf(stderr, "close %u: %d\n", page, status);
    }
    page = 0;
  }

  void Open(Script &s) {
    KemTiffPage &page = Slot(s);
    Close(page);
    static const uint32_t kModes[] = {MODE_READ, MODE_INSERT, MODE_REPLACE, MODE_READ | MODE_RAW};
    int32_t index = int32_t(s.U8() % 12) - 1;
    uint32_t mode = kModes[s.U8() % 4];
    if (KemTiffPageOpen(doc, &page, index, mode) != 0) page = 0;
  }

  void SetTag(Script &s) {
    KemTiffPage page = Slot(s);
    uint32_t number = TagNumber(s);
    static const uint32_t kTypes[] = {0, 1, 2, 3, 4, 5, 7, 11, 16, 17, 18};
    uint32_t type = kTypes[s.U8() % (sizeof kTypes / sizeof kTypes[0])];
    uint8_t shape = s.U8();
    uint32_t count = shape < 240 ? shape % 9 : s.U16() % 3000;
    uint32_t flags = TAG_WRITE | ((shape & 0x10) != 0 ? TAG_DEFERRED : 0);
    if (page == 0) return;
    KemtTag tag = KemtTagNew(number, type, flags);
    if (tag == 0) return;
    if ((flags & TAG_DEFERRED) != 0) {
      // A host that claims a value lies in the file, anywhere.
      KemtTagSetCount(tag, count);
      KemtTagSetOneLong(tag, uint32_t(s.U16()) << (shape & 7));
      KemtTagSetFlags(tag, flags);
    } else if (count != 0) {
      static uint8_t value[3000 * 8];
      Fill(value, size_t(count) * 8, s.U8());
      KemtTagSetData(tag, 0, type, count, value);
    } else {
      KemtTagSetCount(tag, 0);
    }
    if (KemtListInsert(KemTiffPageTags(page), tag) != 0) KemtTagFree(tag);
  }

  void Write(Script &s) {
    KemTiffPage page = Slot(s);
    uint32_t length = s.U16() % sizeof buffer;
    Fill(buffer, length, s.U8());
    if (page != 0) KemTiffPageWrite(page, buffer, int32_t(length));
  }

  void Jpeg(Script &s) {
    KemTiffPage page = Slot(s);
    std::vector<uint8_t> stream = JpegStream();
    size_t cut1 = s.U8() % stream.size(), cut2 = s.U8() % stream.size();
    if (cut1 > cut2) std::swap(cut1, cut2);
    bool endStrip = (s.U8() & 1) != 0;
    if (page == 0) return;
    KemtTag compression = KemtTagNew(259, KEMT_SHORT, TAG_WRITE);
    KemtTagSetOneLong(compression, 6);
    if (KemtListInsert(KemTiffPageTags(page), compression) != 0) KemtTagFree(compression);
    KemTiffPageWrite(page, stream.data(), int32_t(cut1));
    KemTiffPageWrite(page, stream.data() + cut1, int32_t(cut2 - cut1));
    KemTiffPageWrite(page, stream.data() + cut2, int32_t(stream.size() - cut2));
    if (endStrip) KemTiffPageWrite(page, "", 0);
  }

  void RemoveTag(Script &s) {
    KemTiffPage page = Slot(s);
    uint32_t number = TagNumber(s);
    if (page == 0) return;
    // A removed tag is the host's to release.
    KemtTag removed = KemtListFind(KemTiffPageTags(page), number);
    if (KemtListRemove(KemTiffPageTags(page), number) == 0) KemtTagFree(removed);
  }

  void MarkChanged(Script &s) {
    KemTiffPage page = Slot(s);
    int32_t position = s.U8();
    if (page == 0) return;
    KemtList tags = KemTiffPageTags(page);
    int32_t size = KemtListSize(tags);
    if (size <= 0) return;
    KemtTag tag = KemtListIndex(tags, position % size);
    uint32_t flags = 0;
    if (KemtTagGetFlags(tag, &flags) == 0) KemtTagSetFlags(tag, flags | TAG_CHANGED | TAG_WRITE);
  }

  void Read(Script &s) {
    KemTiffPage page = Slot(s);
    uint32_t length = s.U16() % sizeof buffer;
    if (page != 0) KemTiffPageRead(page, buffer, int32_t(length));
  }

  void Step(Script &s) {
    uint8_t op = s.U8() % kOps;
    if (trace) Trace(op);
    switch (op) {
      case kOpen: Open(s); break;
      case kSetTag: SetTag(s); break;
      case kWrite: Write(s); break;
      case kEndStrip: {
        KemTiffPage page = Slot(s);
        if (page != 0) KemTiffPageWrite(page, "", 0);
        break;
      }
      case kClose: Close(Slot(s)); break;
      case kRemoveTag: RemoveTag(s); break;
      case kJpeg: Jpeg(s); break;
      case kMove: {
        int32_t first = s.U8() % 6, last = first + s.U8() % 3, to = s.U8() % 9;
        KemTiffDocPageMove(doc, first, last, to);
        break;
      }
      case kDelete: {
        int32_t first = s.U8() % 6, last = first + s.U8() % 3;
        KemTiffDocPageDelete(doc, first, last);
        break;
      }
      case kCount: {
        int32_t end = 0;
        KemTiffDocPageCheck(doc, s.U8() % 8, &end);
        break;
      }
      case kReset: {
        KemTiffPage page = Slot(s);
        if (page != 0) KemTiffPageReset(page);
        break;
      }
      case kRead: Read(s); break;
      case kMarkChanged: MarkChanged(s); break;
      case kLayout: {
        kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
        if (typed != nullptr) typed->ifdBeforeData ^= 1;
        break;
      }
      default: break;
    }
  }
};

std::vector<uint32_t> KnownPageOffsets(KemTiffDoc doc) {
  KemtTag tag = KemtListFind(KemTiffDocTags(doc), kPageOffsetsTag);
  uint32_t count = 0;
  KemtTagGetCount(tag, &count);
  std::vector<uint32_t> offsets(count);
  if (count != 0) KemtTagGetData(tag, 0, KEMT_LONG, count, offsets.data());
  return offsets;
}

void PrintOffsets(const char *what, const std::vector<uint32_t> &offsets) {
  std::fprintf(stderr, "%s:", what);
  for (uint32_t offset : offsets) std::fprintf(stderr, " %u", offset);
  std::fprintf(stderr, "\n");
}

void Driver::Trace(uint8_t op) const {
  std::fprintf(stderr, "op %d (last status %d, file %zu, open", op, KemTiffError(doc),
               MemoryFileBytes().size());
  for (KemTiffPage page : pages) std::fprintf(stderr, " %u", page);
  std::fprintf(stderr, ") ");
  PrintOffsets("pages known", KnownPageOffsets(doc));
  KemtTag counts = KemtListFind(KemTiffDocTags(doc), kPageOffsetsTag + 1);
  uint32_t n = 0;
  KemtTagGetCount(counts, &n);
  std::vector<uint16_t> entries(n);
  if (n != 0) KemtTagGetData(counts, 0, KEMT_SHORT, n, entries.data());
  std::fprintf(stderr, "  entry counts:");
  for (uint16_t e : entries) std::fprintf(stderr, " %u", e);
  std::fprintf(stderr, "\n");
}

KemTiffDoc NewDoc(uint32_t openMode, uint8_t flags) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, "fuzz.tif");
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), openMode);
  if ((flags & kBigEndian) != 0) KemtTagSetOneLong(KemtListFind(settings, ByteOrderTag), 0x4D4D);
  if ((flags & kPlexus) != 0) KemtTagSetOneLong(KemtListFind(settings, FormatIdTag), 0x110000);
  if ((flags & kBigTiff) != 0) KemtTagSetOneLong(KemtListFind(settings, VersionTag), 43);
  IOFns table = MemoryFileTable();
  kem::TiffDoc *typed = kem::TiffDocFromHandle(doc);
  typed->ioFns = table;
  return doc;
}

} // namespace

void RunTiffWriteFuzz(const uint8_t *data, size_t size) {
  if (size < 3) return;
  const uint8_t flags = data[0];
  size_t scriptSize = size_t(data[1] | data[2] << 8);
  if (scriptSize > size - 3) scriptSize = size - 3;
  Script script(data + 3, scriptSize);
  const bool fromFile = (flags & kStartFromFile) != 0;
  const uint8_t *file = data + 3 + scriptSize;
  MemoryFileReset(file, fromFile ? size - 3 - scriptSize : 0);

  // Everything the library allocates for the document is released with it.
  const int64_t live = kem::testing::LiveAllocations();
  Driver driver;
  uint32_t openMode = FILE_ACCESS_READWRITE | (fromFile ? 0 : OPENMODE_CREATE | OPENMODE_NEW);
  driver.doc = NewDoc(openMode, flags);
  if (driver.doc == 0) return;
  if (KemTiffDocOpen(driver.doc) != 0) {
    KemTiffFree(driver.doc);
    return;
  }
  kem::TiffDoc *typed = kem::TiffDocFromHandle(driver.doc);
  if ((flags & kBeforeData) != 0) typed->ifdBeforeData = 1;
  for (int steps = 0; script.More() && steps < 256; ++steps) driver.Step(script);
  for (KemTiffPage &page : driver.pages) driver.Close(page);
  KemTiffDocPageCount(driver.doc);
  const std::vector<uint32_t> known = KnownPageOffsets(driver.doc);
  KemTiffFree(driver.doc);
  if (kem::testing::LiveAllocations() != live) {
    std::fprintf(stderr, "%lld allocations outlived the document\n",
                 static_cast<long long>(kem::testing::LiveAllocations() - live));
    std::abort();
  }

  const std::vector<uint8_t> written = MemoryFileBytes();
  if (const char *dump = std::getenv("KEMFUZZ_DUMP")) {
    if (FILE *out = std::fopen(dump, "wb")) {
      std::fwrite(written.data(), 1, written.size(), out);
      std::fclose(out);
    }
  }
  if (!fromFile) {
    // Every byte of this document was written by the library: its chain,
    // read afresh, is the one the page directory held.
    MemoryFileReset(written.data(), written.size());
    KemTiffDoc again = NewDoc(FILE_ACCESS_READWRITE, 0);
    if (again != 0 && KemTiffDocOpen(again) == 0) {
      KemTiffDocPageCount(again);
      if (KnownPageOffsets(again) != known) {
        PrintOffsets("page directory before closing", known);
        PrintOffsets("chain read afresh", KnownPageOffsets(again));
        std::abort();
      }
    }
    KemTiffFree(again);
  }
  RunTiffReadFuzz(written.data(), written.size());
}

std::vector<uint8_t> MakeTiffWriteInput(uint8_t flags, const std::vector<uint8_t> &script,
                                        const std::vector<uint8_t> &file) {
  // Sized once and filled in place: growing a 3-byte vector by insert draws a
  // false array-bounds warning from GCC 12 at -O3.
  std::vector<uint8_t> input(3 + script.size() + file.size());
  input[0] = flags;
  input[1] = uint8_t(script.size());
  input[2] = uint8_t(script.size() >> 8);
  std::copy(script.begin(), script.end(), input.begin() + 3);
  std::copy(file.begin(), file.end(), input.begin() + 3 + std::ptrdiff_t(script.size()));
  return input;
}

std::vector<std::vector<uint8_t>> TiffWriteSeedScripts() {
  return {
      // A page appended: width set, two strips, closed.
      {kOpen, 0, 9, 1, kSetTag, 0, 0, 4, 1, 16, kWrite, 0, 64, 0, 1, kEndStrip, 0,
       kWrite, 0, 32, 0, 2, kClose, 0},
      // Two pages written at once, the second closed first; page 1 changed.
      {kOpen, 0, 9, 1, kOpen, 1, 9, 1, kWrite, 0, 100, 0, 3, kWrite, 1, 50, 0, 4, kWrite, 0, 10,
       0, 5, kClose, 1, kClose, 0, kOpen, 2, 1, 0, kSetTag, 2, 28, 3, 1, 7, kClose, 2},
      // Old-style JPEG in pieces, inserted before page 1, then moved and deleted.
      {kOpen, 0, 1, 1, kJpeg, 0, 40, 120, 0, kClose, 0, kOpen, 1, 9, 1, kWrite, 1, 8, 0, 1,
       kClose, 1, kMove, 1, 1, 3, kDelete, 2, 0},
      // Replace, a deferred claim, many tags, layout switched midway.
      {kOpen, 0, 2, 2, kSetTag, 0, 201, 0xE8, 0x03, 4, 0x12, kSetTag, 0, 5, 3, 250, 0x20, 0x00, 9,
       kWrite, 0, 0, 4, 6, kLayout, kClose, 0, kOpen, 3, 1, 3, kRead, 3, 0, 1, kMarkChanged, 3, 2,
       kClose, 3},
  };
}

} // namespace kemfuzz
