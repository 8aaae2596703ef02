// Documents made and opened through the exports (open_doc.h).
#include "support/open_doc.h"

#include "tiff/tiff_internal.h"

namespace kemtest {
namespace {

// The layout is a field of the document record: set it through the testing
// setter, as the profile would.
void SetLayout(KemTiffDoc doc, const DocSettings &settings) {
  if (settings.beforeData.has_value()) {
    kem::testing::SetDirectoryBeforeData(kem::TiffDocFromHandle(doc), *settings.beforeData);
  }
}

} // namespace

KemTiffDoc NewDocument(const std::string &path, const DocSettings &settings) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList list = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(list, FileNameTag), 0, KEMT_ASCII, 0, path.c_str());
  if (settings.openMode.has_value()) {
    KemtTagSetOneLong(KemtListFind(list, OpenModeTag), *settings.openMode);
  }
  if (settings.bigEndian) KemtTagSetOneLong(KemtListFind(list, ByteOrderTag), 0x4D4D);
  if (settings.bigTiff) KemtTagSetOneLong(KemtListFind(list, VersionTag), 43);
  if (settings.formatId.has_value()) {
    KemtTagSetOneLong(KemtListFind(list, FormatIdTag), *settings.formatId);
  }
  SetLayout(doc, settings);
  return doc;
}

KemTiffDoc OpenDocument(const std::string &path, const DocSettings &settings, int32_t *status) {
  KemTiffDoc doc = NewDocument(path, settings);
  int32_t result = doc != 0 ? KemTiffDocOpen(doc) : ERR_NO_MEMORY;
  if (status != nullptr) *status = result;
  if (result != 0) {
    if (doc != 0) KemTiffFree(doc);
    return 0;
  }
  SetLayout(doc, settings);
  return doc;
}

} // namespace kemtest
