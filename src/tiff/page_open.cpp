// Page open: a page record for reading an existing page, or for writing a new
// page that will be inserted or take another page's place when it is closed.
#include <iterator>

#include "tiff/page_codec.h"
#include "tiff/page_write.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_doc_check.h"

namespace kem {

namespace {

struct DefaultTag {
  uint32_t number;
  uint32_t type;
  bool hasValue;
  uint32_t value; // numerator for a RATIONAL (denominator 1)
};

// The tags a new page starts with, in tag order. ColorMap, StripByteCounts
// and StripOffsets get no value here; the page data write fills the strip
// arrays, and ColorMap is written only when the host gives it a value. Tag
// 1792 marks a page as made by this library and stays in memory.
constexpr DefaultTag kNewPageTags[] = {
    {NewSubfileType, LONG, true, 0},
    {ImageWidth, LONG, true, 2544},
    {ImageLength, LONG, true, 0},
    {BitsPerSample, SHORT, true, 1},
    {Compression, SHORT, true, 1},
    {PhotometricInterpretation, SHORT, true, 0},
    {FillOrder, SHORT, true, 1},
    {StripOffsets, LONG, false, 0},
    {Orientation, LONG, true, 1},
    {SamplesPerPixel, SHORT, true, 1},
    {RowsPerStrip, LONG, true, 0},
    {StripByteCounts, LONG, false, 0},
    {XResolution, RATIONAL, true, 300},
    {YResolution, RATIONAL, true, 300},
    {PlanarConfiguration, SHORT, true, 1},
    {ResolutionUnit, SHORT, true, 2},
    {ColorMap, SHORT, false, 0},
    {PrivateDefaultsTag, SHORT, true, 1},
};

// Plexus TIFF pages always carry the fax options, even when they are 0.
constexpr DefaultTag kPlexusTags[] = {
    {T4Options, SHORT, true, 0},
    {T6Options, SHORT, true, 0},
};

template <size_t N> constexpr bool InTagOrder(const DefaultTag (&tags)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (tags[i - 1].number >= tags[i].number) return false;
  return true;
}
static_assert(InTagOrder(kNewPageTags) && InTagOrder(kPlexusTags), "the tables list tags in order");

constexpr size_t kMostDefaults = std::size(kNewPageTags) + std::size(kPlexusTags);

// The default tags with their values, in tag order: made once per process
// and copied into every new page.
struct DefaultModels {
  Tag tags[kMostDefaults];
  size_t count = 0;
};

DefaultModels MakeModels(bool plexus) {
  DefaultModels models;
  auto add = [&models](const DefaultTag &entry) {
    Tag *model = &models.tags[models.count++];
    TagMakeModel(model, entry.number, entry.type, TAG_WRITE);
    // One element, held in the value words: a RATIONAL's denominator is 1.
    if (entry.hasValue) TagSetOneLong(model, entry.value);
    if (entry.hasValue && entry.type == RATIONAL) model->current.value1 = 1;
  };
  size_t fax = plexus ? 0 : std::size(kPlexusTags);
  for (const DefaultTag &entry : kNewPageTags) {
    for (; fax < std::size(kPlexusTags) && kPlexusTags[fax].number < entry.number; ++fax)
      add(kPlexusTags[fax]);
    add(entry);
  }
  for (; fax < std::size(kPlexusTags); ++fax) add(kPlexusTags[fax]);
  return models;
}

const DefaultModels &ModelsFor(bool plexus) {
  static const DefaultModels kModels[2] = {MakeModels(false), MakeModels(true)};
  return kModels[plexus ? 1 : 0];
}

// The default tags of a new page (its list still empty), copied from their
// models in one block of memory and listed in one step: one array for them
// all, no insert moving the others, no sort. Like the tags of a page read
// from a file they get a handle only when the host names one.
int32_t AddDefaultTags(TiffPage *page) {
  const DefaultModels &models = ModelsFor(page->doc->plexus != 0);
  int32_t status = ListReserve(page->tags, int32_t(models.count));
  if (status != 0) return status;
  // Without the block each tag is made alone.
  TagBlock *block = TagBlockNew(uint32_t(models.count));
  Tag *made[kMostDefaults] = {};
  size_t count = 0;
  for (size_t i = 0; i < models.count; ++i) {
    Tag *tag = TagNewLike(block, models.tags[i]);
    // ColorMap is only a placeholder: a page without it is as good.
    if (tag == nullptr && TagNumber(&models.tags[i]) == ColorMap) continue;
    if (tag == nullptr) {
      status = ERR_NO_MEMORY;
      break;
    }
    made[count++] = tag;
  }
  TagBlockDrop(block);
  if (status != 0) {
    for (size_t i = 0; i < count; ++i) TagFree(made[i]);
    return status;
  }
  // Within the room reserved and in order: nothing fails.
  for (size_t i = 0; i < count; ++i) ListAppendSorted(page->tags, made[i]);
  return 0;
}

int32_t PrepareNewPage(TiffPage *page) {
  // Knowing the page after a replaced one lets close link the new page to it.
  int32_t status = TiffPageLearnNeighbours(page);
  if (status != 0) return status;
  // A page copied whole brings every tag it has, and no other.
  if (page->verbatim) return TiffPageStartWriting(page);

  status = AddDefaultTags(page);
  if (status != 0) return status;
  // The default tags keep TAG_CHANGED: a new page is all change.
  return TiffPageStartWriting(page);
}

int32_t ReadExistingPage(TiffPage *page) {
  int32_t status = page->sub.depth != 0 ? TiffSubPageLoad(page) : TiffPageLoadDirectory(page);
  if (status != 0) return status;
  if ((page->mode & MODE_RAW) == 0) {
    status = TiffPageCorrect(page);
    if (status != 0) return status;
  } else {
    page->rowBytes = TiffPageRowBytes(TiffPageFindSlots(page));
  }
  TiffPageOrientToPage(page);
  // Nothing read counts as changed: closing the page at once writes nothing.
  for (int32_t i = 0; i < ListSize(page->tags); ++i) {
    Tag *tag = ListAt(page->tags, i);
    TagSetFlags(tag, TagFlags(tag) & ~TAG_CHANGED);
  }
  return 0;
}

int32_t OpenPage(TiffDoc *doc, int32_t index, uint32_t mode, bool verbatim,
                 const SubDirectoryOf *sub, TiffPage **out) {
  // Page numbers start at 1, and only three open modes exist.
  if (index < 1 || (mode & kModeMask) > MODE_REPLACE) return ERR_OUT_OF_RANGE;
  TiffPage *page = nullptr;
  int32_t status = TiffPageNew(doc, &page);
  if (status != 0) return status;
  page->verbatim = verbatim;
  if (sub != nullptr) page->sub = *sub;
  if (Tag *limit = ListFind(doc->settings, LoadLimitTag)) doc->loadLimit = TagOneLong(limit);
  page->mode = mode;
  page->index = index;
  status = (mode & kModeMask) == MODE_READ ? ReadExistingPage(page) : PrepareNewPage(page);
  // A compression with a codec gets its state now.
  if (status == 0) status = TiffPageAttachCodec(page);
  if (status != 0) {
    TiffPageFree(page);
    return status;
  }
  TiffPageReset(page);
  TiffPageLinkFront(page);
  *out = page;
  return 0;
}

} // namespace

int32_t TiffPageOpen(TiffDoc *doc, int32_t index, uint32_t mode, TiffPage **out) {
  return OpenPage(doc, index, mode, false, nullptr, out);
}

int32_t TiffPageOpenVerbatim(TiffDoc *doc, int32_t index, uint32_t mode, TiffPage **out) {
  if ((mode & kModeMask) == MODE_READ) return ERR_OUT_OF_RANGE;
  return OpenPage(doc, index, mode, true, nullptr, out);
}

int32_t TiffPageOpenBelow(TiffDoc *doc, int32_t index, uint32_t mode, bool verbatim,
                          const SubDirectoryOf &sub, TiffPage **out) {
  return OpenPage(doc, index, mode, verbatim, &sub, out);
}

} // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageOpen(KemTiffDoc docHandle,
                                                          KemTiffPage *outPage, int32_t index,
                                                          uint32_t mode) {
  TiffDoc *doc = TiffDocFromHandle(docHandle);
  if (doc == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(doc, __func__);
  TiffPage *page = nullptr;
  int32_t status = outPage == nullptr ? ERR_OUT_OF_RANGE : TiffPageOpen(doc, index, mode, &page);
  if (status != 0) return TiffDocFailed(doc, status);
  *outPage = page->handle;
  return 0;
}
