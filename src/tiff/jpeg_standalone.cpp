// Standalone JPEG reading of JPEG pages (Compression 7): a strip or tile
// whose stream leaves its tables to the page's JPEGTables (itself a stream
// of tables only: SOI, tables, EOI) is delivered with them merged in, as
// SOI, the tables, then the unit's own markers and data from its byte 2 on,
// so that a JPEG decoder reads each unit alone. A unit that does not begin
// with SOI, and every unit of a page without usable JPEGTables (absent,
// of 4 bytes or fewer, not beginning with SOI, longer than kMaxTables), is
// delivered as stored. Units, boundary results and failures are those of
// the plain strip reader, which this wraps.
#include "tiff/jpeg_standalone.h"

#include "platform/memory.h"
#include "tiff/page_codec.h"
#include "tiff/page_read.h"

namespace kem {

namespace {

constexpr uint32_t kJpegTables = 347;
// Four quantisation tables and eight Huffman tables take well under 4 KiB;
// a longer value is taken for no tables rather than read into memory.
constexpr uint32_t kMaxTables = 65536;
constexpr uint32_t kUndefined = 7;

struct JpegStandalone : PageCodec {
  // The tables in front of every unit: JPEGTables without its EOI (RawAlloc
  // memory, owned); null when the page has none to merge.
  uint8_t *tables = nullptr;
  uint32_t tablesSize = 0;
  bool tablesLoaded = false;
  bool unitFresh = false;    // the current unit's first bytes are not yet looked at
  uint32_t prefixLeft = 0;   // bytes of tables still owed in front of the unit
  uint8_t head[2] = {};      // a unit's first two bytes when they are not SOI
  uint32_t headLeft = 0;
};

JpegStandalone *StateOf(TiffPage *page) { return static_cast<JpegStandalone *>(CodecOf(page)); }

// JPEGTables as the tags hold it now, from memory or from the file.
int32_t LoadTables(TiffPage *page, JpegStandalone *codec) {
  codec->tablesLoaded = true;
  const Tag *tag = ListFind(CodecTags(page), kJpegTables);
  // Four bytes at most hold no table between SOI and EOI. Only a value of
  // bytes is a stream: a host may set the tag with any type.
  if (tag == nullptr || TagCount(tag) <= 4 || TagCount(tag) > kMaxTables) return 0;
  if (TagType(tag) != BYTE && TagType(tag) != kUndefined) return 0;
  const uint32_t count = TagCount(tag);
  ScratchArray<uint8_t> bytes;
  if (!bytes.Allocate(count)) return ERR_NO_MEMORY;
  int32_t status = (TagFlags(tag) & TAG_DEFERRED) != 0
                       ? CodecReadAt(page, TagDeferredOffset(tag), bytes.data(), count)
                       : TagGetData(tag, 0, TagType(tag), count, bytes.data());
  // A value that cannot be had is no tables: the units as stored.
  if (status != 0) return status == ERR_NO_MEMORY ? status : 0;
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
  uint32_t size = count;
  if (bytes[count - 2] == 0xFF && bytes[count - 1] == 0xD9) size -= 2;
  codec->tables = static_cast<uint8_t *>(RawAlloc(size, false));
  if (codec->tables == nullptr) return ERR_NO_MEMORY;
  __builtin_memcpy(codec->tables, bytes.data(), size);
  codec->tablesSize = size;
  return 0;
}

// The unit's first two bytes: SOI owes the tables in its place, anything
// else is delivered as it came.
int32_t LookAtUnit(TiffPage *page, JpegStandalone *codec) {
  codec->unitFresh = false;
  if (codec->tables == nullptr || CodecReadCursor(page).bytesLeft < 2) return 0;
  if (TiffReadUnitBytes(page, codec->head, 2) != 0) return -1;
  if (codec->head[0] == 0xFF && codec->head[1] == 0xD8)
    codec->prefixLeft = codec->tablesSize;
  else
    codec->headLeft = 2;
  return 0;
}

// Copies up to room bytes of a pending piece; the bytes copied.
int32_t Deliver(uint8_t *out, int32_t room, const uint8_t *piece, uint32_t size,
                uint32_t *left) {
  const uint32_t n = *left < uint32_t(room) ? *left : uint32_t(room);
  __builtin_memcpy(out, piece + (size - *left), n);
  *left -= n;
  return int32_t(n);
}

int32_t Read(TiffPage *page, uint8_t *out, int32_t length) {
  JpegStandalone *codec = StateOf(page);
  PageReadCursor &cursor = CodecReadCursor(page);
  if (!codec->tablesLoaded) {
    int32_t status = LoadTables(page, codec);
    if (status != 0) return CodecFailed(page, status);
  }
  int32_t got = 0;
  while (length - got > 0) {
    if (codec->prefixLeft == 0 && codec->headLeft == 0 && cursor.bytesLeft == 0) {
      if (got > 0) return got;  // one call never mixes the bytes of two units
      bool boundary = false;
      if (TiffReadNextUnit(page, &boundary) < 0) return -1;
      codec->unitFresh = true;
      if (boundary) return 0;
    }
    if (codec->unitFresh && LookAtUnit(page, codec) != 0) return -1;
    if (codec->prefixLeft != 0) {
      got += Deliver(out + got, length - got, codec->tables, codec->tablesSize,
                     &codec->prefixLeft);
    } else if (codec->headLeft != 0) {
      got += Deliver(out + got, length - got, codec->head, 2, &codec->headLeft);
    } else if (cursor.bytesLeft > 0) {
      int32_t n = length - got < cursor.bytesLeft ? length - got : cursor.bytesLeft;
      if (TiffReadUnitBytes(page, out + got, n) != 0) return -1;
      got += n;
    }
  }
  return got;
}

// A page read again merges the tables as they are then.
void Restart(PageCodec *base) {
  auto *codec = static_cast<JpegStandalone *>(base);
  const PageCodecOps *ops = codec->ops;
  RawFree(codec->tables);
  *codec = JpegStandalone{};
  codec->ops = ops;
}

void Free(PageCodec *base) {
  auto *codec = static_cast<JpegStandalone *>(base);
  RawFree(codec->tables);
  DeleteRecord(codec);
}

constexpr PageCodecOps kStandaloneOps = {Read, Restart, nullptr, nullptr, Free};

}  // namespace

int32_t JpegStandaloneAttach(TiffPage *page) {
  const uint32_t mode = CodecOpenMode(page);
  if (CodecOf(page) != nullptr || (mode & MODE_JPEG_STANDALONE) == 0 ||
      (mode & 7) != MODE_READ)
    return 0;
  JpegStandalone *codec = NewRecord<JpegStandalone>();
  if (codec == nullptr) return ERR_NO_MEMORY;
  codec->ops = &kStandaloneOps;
  CodecAttach(page, codec);
  return 0;
}

}  // namespace kem
