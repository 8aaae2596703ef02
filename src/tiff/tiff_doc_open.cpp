// Document open (or creation) and close, and the settings list export.
#include <cstring>

#include "platform/memory.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {
namespace {

constexpr uint32_t kDefaultOpenMode = OPENMODE_CREATE | FILE_ACCESS_READWRITE;
constexpr uint32_t kCreatorKemv = 0x4B454D56;
constexpr uint16_t kMarkII = 0x4949;
constexpr uint16_t kMarkMM = 0x4D4D;
constexpr int16_t kLowestVersion = 42;

// The one-long value of a setting, or fallback when the list lacks the tag.
uint32_t SettingLong(const TiffDoc *doc, uint32_t tagNumber, uint32_t fallback) {
  const Tag *tag = ListFind(doc->settings, tagNumber);
  return tag == nullptr ? fallback : TagOneLong(tag);
}

// Element 0 of a SHORT setting, or fallback.
uint16_t SettingShort(const TiffDoc *doc, uint32_t tagNumber, uint16_t fallback) {
  const Tag *tag = ListFind(doc->settings, tagNumber);
  uint16_t value = fallback;
  if (tag != nullptr && TagGetData(tag, 0, SHORT, 1, &value) != 0) value = fallback;
  return value;
}

void StoreSetting(TiffDoc *doc, uint32_t tagNumber, uint32_t value) {
  Tag *tag = ListFind(doc->settings, tagNumber);
  if (tag != nullptr) TagSetOneLong(tag, value);
}

// The whole document name in a block of its own (the caller releases it with
// RawFree); empty without an ASCII name tag. It is never shortened: a name
// cut to fit some room names another file, which the open would then read,
// truncate or write. The file functions refuse a name the platform cannot
// take. Null when memory is exhausted.
char *ReadDocumentName(const TiffDoc *doc) {
  const Tag *tag = ListFind(doc->settings, FileNameTag);
  uint32_t room = tag != nullptr && TagType(tag) == ASCII ? TagCount(tag) : 0;
  auto *name = static_cast<char *>(RawAlloc(size_t{room} + 1, true));
  if (name != nullptr && room != 0 && TagGetData(tag, 0, ASCII, room, name) != 0) name[0] = '\0';
  return name;
}

struct OpenSettings {
  char *name;
  uint32_t openMode;
  uint32_t formatId;
  uint32_t creator;
  uint32_t openParam;
  uint32_t baseLocation;
};

// Version 43 followed by an offset size of 8 and a reserved 0 is the header
// of BigTIFF. Other version-43 headers are taken as classic ones.
bool IsBigTiffHeader(uint16_t version, const uint8_t (&header)[8], uint32_t swap) {
  uint16_t offsetSize, reserved;
  std::memcpy(&offsetSize, header + 4, 2);
  std::memcpy(&reserved, header + 6, 2);
  TiffSwap16(swap, &offsetSize);
  return version == kBigTiffVersion && offsetSize == 8 && reserved == 0;
}

// The first-directory offset of a BigTIFF header, the 8 bytes after the
// first 8.
int32_t ReadBigTiffFirst(TiffDoc *doc, uint64_t *first) {
  int32_t status = TiffReadBytes(doc, first, 8);
  if (status != 0) return status;
  TiffSwap64(doc->swap, first);
  return 0;
}

// Reads and checks the header of an opened file and records the first page.
// 0, or the status with which the open fails.
int32_t ReadHeader(TiffDoc *doc) {
  uint8_t header[8];
  int32_t status = TiffReadBytes(doc, header, sizeof header);
  if (status != 0) return status;
  const uint16_t mark = uint16_t(header[0] | header[1] << 8);
  if (mark != kMarkII && mark != kMarkMM) return ERR_WRONG_FORMAT;
  doc->swap = mark == kMarkMM ? 1 : 0;
  uint16_t version;
  uint32_t classicFirst;
  std::memcpy(&version, header + 2, 2);
  std::memcpy(&classicFirst, header + 4, 4);
  TiffSwap16(doc->swap, &version);
  TiffSwap32(doc->swap, &classicFirst);
  uint64_t first = classicFirst;
  if (int16_t(version) < kLowestVersion) return ERR_WRONG_FORMAT;
  doc->bigTiff = IsBigTiffHeader(version, header, doc->swap);
  if (doc->bigTiff) {
    // A host that handles classic files only declines BigTIFF.
    if (SettingLong(doc, ClassicOnlyTag, 0) != 0) return ERR_WRONG_FORMAT;
    status = ReadBigTiffFirst(doc, &first);
    if (status != 0) return status == ERR_SHORT_READ ? ERR_WRONG_FORMAT : status;
  }
  StoreSetting(doc, ByteOrderTag, mark);
  StoreSetting(doc, VersionTag, version);

  doc->fileEnd = TiffSeek(doc, 0, 2);
  TiffSeek(doc, 0, 0);
  // A file whose end the file functions cannot reach (a 32-bit table's Seek
  // on 2^31 bytes or more) is refused as such, not as a file of another
  // format.
  if (doc->fileEnd < 0) return ERR_SEEK;
  // An offset beyond the end must not become a page that is not there.
  const uint32_t headerSize = TiffLayout(doc).headerSize;
  if (first != 0 && first < headerSize) return ERR_WRONG_FORMAT;
  if (doc->fileEnd <= 0 || first >= uint64_t(doc->fileEnd)) return ERR_WRONG_FORMAT;
  if (first == 0) return 0;
  status = TiffFindDirectoryTags(doc);
  // Page 1 comes from the header, whatever the list held before the open.
  if (status == 0 && TiffKnownPages(doc) != 0) PageDirectoryForgetFrom(doc, 1, 0);
  if (status == 0) status = PageDirectoryAppendOffset(doc, 1, first);
  // The chain index is made here, with the first page, rather than by the
  // first page open: its memory then belongs to the open document.
  if (status == 0) status = TiffChainIndexSync(doc);
  if (status != 0) {
    if (TiffKnownPages(doc) != 0) PageDirectoryForgetFrom(doc, 1, 0);
    TiffChainIndexFree(doc);
  }
  return status;
}

// Creates the file and writes its header: first-directory offset 0, no pages.
int32_t CreateDocument(TiffDoc *doc, const OpenSettings &settings) {
  if (settings.formatId != FORMAT_TIFF && settings.formatId != FORMAT_PLEXUS_TIFF)
    return ERR_WRONG_FORMAT;
  if (doc->ioFns.Create == nullptr) return ERR_CREATE;
  doc->file = doc->ioFns.Create(settings.name, settings.openParam, settings.creator,
                                settings.baseLocation, 0);
  if (doc->file < 0) return doc->file;
  doc->position = 0;

  // The mark goes out as stored, so only "II" and "MM" make a valid file.
  const uint16_t mark = SettingShort(doc, ByteOrderTag, kMarkII);
  uint16_t version = SettingShort(doc, VersionTag, uint16_t(kLowestVersion));
  doc->swap = mark == kMarkMM ? 1 : 0;
  // Version 43 makes a BigTIFF document: offset size 8, a reserved 0, an
  // 8-byte first-directory offset.
  doc->bigTiff = version == kBigTiffVersion;
  uint8_t header[kBigHeaderSize] = {uint8_t(mark), uint8_t(mark >> 8)};
  uint16_t fields[3] = {version, 8, 0};
  for (uint16_t &field : fields) TiffSwap16(doc->swap, &field);
  std::memcpy(header + 2, fields, doc->bigTiff ? 6 : 2);
  const uint32_t headerSize = TiffLayout(doc).headerSize;
  int32_t status = TiffWriteBytes(doc, header, headerSize);
  if (status != 0) {
    TiffDocClose(doc);
    doc->bigTiff = false;
    if (doc->ioFns.Delete != nullptr) doc->ioFns.Delete(settings.name, 0);
    return status;
  }
  doc->fileEnd = int32_t(headerSize);
  if (settings.formatId == FORMAT_PLEXUS_TIFF) {
    doc->plexus = 1;
    doc->ifdBeforeData = 1; // Plexus TIFF always puts directories before data
  }
  return 0;
}

int32_t OpenOrCreate(TiffDoc *doc, OpenSettings &settings) {
  settings.openMode = SettingLong(doc, OpenModeTag, kDefaultOpenMode);
  settings.formatId = SettingLong(doc, FormatIdTag, FORMAT_TIFF);
  settings.creator = SettingLong(doc, CreatorCodeTag, kCreatorKemv);
  settings.openParam = SettingLong(doc, OpenParamTag, 0);
  settings.baseLocation = SettingLong(doc, BaseLocationTag, 0);

  doc->position = 0; // a file comes from Open or Create at its start
  if ((settings.openMode & OPENMODE_NEW) != 0) {
    doc->file = ERR_OPEN;
  } else if (doc->ioFns.Open == nullptr) {
    doc->file = ERR_OPEN;
  } else {
    doc->file = doc->ioFns.Open(settings.name, settings.openParam, settings.creator,
                                settings.baseLocation,
                                settings.openMode & ~(OPENMODE_CREATE | OPENMODE_NEW));
  }

  if (doc->file >= 0) {
    doc->readOnly = (settings.openMode & (FILE_ACCESS_WRITE | FILE_ACCESS_READWRITE)) == 0;
    int32_t status = ReadHeader(doc);
    if (status != 0) {
      TiffDocClose(doc);
      doc->swap = 0;
      doc->bigTiff = false;
      return status;
    }
  } else {
    if ((settings.openMode & OPENMODE_CREATE) == 0) return doc->file;
    int32_t status = CreateDocument(doc, settings);
    if (status != 0) return status;
  }
  StoreSetting(doc, FormatIdTag, FORMAT_TIFF);
  return 0;
}

int32_t OpenOrCreate(TiffDoc *doc) {
  OpenSettings settings{};
  settings.name = ReadDocumentName(doc);
  if (settings.name == nullptr) return ERR_NO_MEMORY;
  int32_t status = OpenOrCreate(doc, settings);
  RawFree(settings.name);
  return status;
}

} // namespace

int32_t TiffDocOpen(TiffDoc *doc) {
  // The driver-choice setting makes this driver decline every document.
  if (SettingLong(doc, DriverChoiceTag, 0) != 0) return ERR_WRONG_FORMAT;
  // A TiffDoc serves one document: its page directory is never emptied, so a
  // second document would be described by the first one's pages.
  int32_t status = doc->servedDocument ? ERR_OPEN : OpenOrCreate(doc);
  if (status != 0) {
    doc->lastStatus = status;
    return status;
  }
  doc->servedDocument = true;
  return 0;
}

void TiffDocClose(TiffDoc *doc) {
  // Every page close takes its page out of the list; a close that did not
  // would loop here for ever, so the loop also stops when the head stays put.
  while (doc->openPages.next != &doc->openPages) {
    PageLink *first = doc->openPages.next;
    TiffPageClose(reinterpret_cast<TiffPage *>(first));
    if (doc->openPages.next == first) break;
  }
  doc->run = LinkRun{}; // a pending run was never linked
  if (doc->file >= 0) {
    if (doc->ioFns.Close != nullptr) doc->ioFns.Close(doc->file);
    doc->file = -1;
  }
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocOpen(KemTiffDoc handle) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  return doc == nullptr ? ERR_BAD_HANDLE : TiffDocOpen(doc);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocClose(KemTiffDoc handle) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  if (doc == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(doc, __func__);
  TiffDocClose(doc);
  return 0;
}

extern "C" KEMTIFFN_EXPORT KemtList KEMAPI KemTiffDocTags(KemTiffDoc handle) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  return doc == nullptr || doc->settings == nullptr ? 0 : doc->settings->handle;
}
