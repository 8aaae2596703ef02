// The TiffDoc: making it on a caller's settings list or on its own, its
// release, its last status and the driver's filter list.
#include <cstring>

#include "platform/file_functions.h"
#include "platform/handle_table.h"
#include "platform/memory.h"
#include "tiff/tiff_default_io.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {
namespace {

constexpr uint32_t kDefaultLoadLimit = 16384;
constexpr uint32_t kCreatorKemv = 0x4B454D56; // "KEMV", first character most significant
constexpr uint32_t kDefaultOpenMode = OPENMODE_CREATE | FILE_ACCESS_READWRITE;

// The filter list: pairs of description and pattern, each NUL-ended, and one
// more NUL after the last pair (46 bytes with that final NUL).
constexpr char kFilterList[] = "TIFF (*.TIF)\0*.tif\0Plexus TIFF (*.TIF)\0*.tif\0";
static_assert(sizeof kFilterList == 46, "the filter list is 46 bytes with its final NUL");

struct DocumentSetting {
  uint32_t tag;
  uint32_t type;
};

// Tags every TiffDoc adds to its settings list, in the order they are made.
constexpr DocumentSetting kDocumentTags[] = {
    {LoadLimitTag, LONG}, {PageOffsetsTag, LONG}, {OpenParamTag, LONG}, {PageEntryCountsTag, SHORT}};

// Tags of the list that KemTiffNew makes, with their defaults.
struct OwnSetting {
  uint32_t tag;
  uint32_t type;
  uint32_t value;
};
constexpr OwnSetting kOwnSettings[] = {
    {FileNameTag, ASCII, 0},        {FormatIdTag, LONG, FORMAT_TIFF},
    {CreatorCodeTag, LONG, kCreatorKemv}, {BaseLocationTag, LONG, 0},
    {OpenModeTag, LONG, kDefaultOpenMode}, {ByteOrderTag, SHORT, 0x4949},
    {VersionTag, SHORT, 42}};

// A new tag into list; the insertion's status (a tag that cannot be made
// becomes ERR_NO_MEMORY there).
int32_t InsertNewTag(TagList *list, uint32_t tagNumber, uint32_t type, Tag **made) {
  Tag *tag = TagNew(tagNumber, type, 0);
  int32_t status = ListInsert(list, tag);
  // A failed insertion leaves the new tag to its maker.
  if (status != 0 && tag != nullptr) TagFree(tag);
  if (status == 0 && made != nullptr) *made = tag;
  return status;
}

} // namespace

TiffDoc *TiffDocFromHandle(uint32_t handle) { return HandleGet<TiffDoc>(handle, HandleKind::TiffDoc); }

int32_t TiffNewWithSettingsInternal(TiffDoc **out, TagList *settings) {
  TiffDoc *doc = NewRecord<TiffDoc>();
  if (doc == nullptr) return ERR_NO_MEMORY;
  doc->openPages.next = &doc->openPages;
  doc->openPages.prev = &doc->openPages;
  doc->settings = settings;
  // Held until TiffFree, whether the TiffDoc owns the list or a caller lends it.
  ++settings->holders;
  doc->handle = HandleAlloc(HandleKind::TiffDoc, doc);
  if (doc->handle == 0) {
    --settings->holders;
    DeleteRecord(doc);
    return ERR_NO_MEMORY;
  }

  // Inserting replaces (and releases) tags of the same numbers, so every new
  // TiffDoc starts with an empty page directory and default limits.
  Tag *made[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    int32_t status = InsertNewTag(settings, kDocumentTags[i].tag, kDocumentTags[i].type, &made[i]);
    if (status != 0) {
      TiffFree(doc);
      return status;
    }
  }
  doc->pageOffsets = made[1];
  doc->pageEntryCounts = made[3];
  TagSetOneLong(made[0], kDefaultLoadLimit);
  TagSetOneLong(made[2], 0);
  doc->loadLimit = kDefaultLoadLimit;
  doc->ioFns = DefaultIOFns();
  doc->seek64 = FileSeek64;
  doc->ifdBeforeData = uint32_t(TiffReadProfile());
  doc->plexus = 0;
  *out = doc;
  return 0;
}

void TiffFree(TiffDoc *doc) {
  if (doc == nullptr) return;
  TiffDocClose(doc);
  if (doc->settings != nullptr) {
    --doc->settings->holders;
    if (doc->ownsSettings == 1) ListDestroy(doc->settings);
  }
  PageDirectoryFree(doc);
  HandleRelease(doc->handle);
  DeleteRecord(doc);
}

int32_t KEMAPI TiffNewWithSettings(uint32_t *out, uint32_t settingsList) {
  TagList *settings = ListFromHandle(settingsList);
  if (out == nullptr) return ERR_OUT_OF_RANGE;
  if (settings == nullptr) return ERR_NO_TAG;
  TiffDoc *doc = nullptr;
  int32_t status = TiffNewWithSettingsInternal(&doc, settings);
  if (status == 0) *out = doc->handle;
  if (status == 0) TiffDocCheck(doc, __func__);
  return status;
}

int32_t TiffNewOwnSettings(TiffDoc **out) {
  TagList *list = nullptr;
  int32_t status = ListCreate(&list);
  if (status != 0) return status;
  Tag *made[7] = {};
  for (size_t i = 0; i < 7 && status == 0; ++i)
    status = InsertNewTag(list, kOwnSettings[i].tag, kOwnSettings[i].type, &made[i]);
  if (status == 0) {
    for (size_t i = 1; i < 7; ++i) TagSetOneLong(made[i], kOwnSettings[i].value);
    status = TiffNewWithSettingsInternal(out, list);
  }
  if (status != 0) {
    ListDestroy(list);
    return status;
  }
  (*out)->ownsSettings = 1;
  return 0;
}

int32_t KEMAPI TiffGetName(char *buffer) {
  if (buffer != nullptr) std::memcpy(buffer, kFilterList, sizeof kFilterList);
  return 0;
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffNew(KemTiffDoc *out) {
  if (out == nullptr) return ERR_OUT_OF_RANGE;
  TiffDoc *doc = nullptr;
  int32_t status = TiffNewOwnSettings(&doc);
  if (status == 0) *out = doc->handle;
  if (status == 0) TiffDocCheck(doc, __func__);
  return status;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffFree(KemTiffDoc handle) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  TiffDocCheck(doc, __func__);
  TiffFree(doc);
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffError(KemTiffDoc handle) {
  TiffDoc *doc = TiffDocFromHandle(handle);
  DocumentCheck check(doc, __func__);
  return doc == nullptr ? ERR_BAD_HANDLE : doc->lastStatus;
}
