// The exported KemtTag... family, KemtGetId and KemtTagOrListFree: each
// resolves its handles (a stale or foreign handle answers as a null one) and
// calls the tag object.
#include "core/tag.h"
#include "core/tag_list.h"
#include "platform/handle_table.h"

using namespace kem;

namespace {

// Reads one field of the current value into *out.
template <typename Field>
int32_t GetField(KemtTag handle, uint32_t *out, Field field) {
  // The handle is checked before out, so a stale handle with a null out answers ERR_NO_TAG, not
  // ERR_OUT_OF_RANGE.
  const Tag *tag = TagFromHandle(handle);
  if (tag == nullptr) return ERR_NO_TAG;
  if (out == nullptr) return ERR_OUT_OF_RANGE;
  *out = field(tag);
  return 0;
}

} // namespace

extern "C" KEMTIFFN_EXPORT KemtTag KEMAPI KemtTagNew(uint32_t tagNumber, uint32_t type,
                                                     uint32_t flags) {
  // TagNew has already made the handle, so TagHandle only reads it back. A result of 0 means that
  // memory or a handle could not be had.
  Tag *tag = TagNew(tagNumber, type, flags);
  return tag == nullptr ? 0 : TagHandle(tag);
}

// Three results are possible: 0 when the handle names no tag, the refusal code when the tag may
// not be released, and the handle itself once the tag is gone.
extern "C" KEMTIFFN_EXPORT KemtTag KEMAPI KemtTagFree(KemtTag handle) {
  Tag *tag = TagFromHandle(handle);
  if (tag == nullptr) return 0;
  // A listed tag is the list's to release; the refusal cannot be mistaken for
  // a handle, which has bit 31 clear.
  if (!HostMayRelease(tag)) return static_cast<KemtTag>(ERR_OUT_OF_RANGE);
  // The handle is released with the tag, so the value returned below only confirms the call and
  // must not be used again.
  TagFree(tag);
  return handle;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSave(KemtTag handle) {
  Tag *tag = TagFromHandle(handle);
  return tag == nullptr ? ERR_NO_TAG : TagSave(tag);
}

// A successful restore drops the saved block but keeps the saved count and value words, so the
// host has to save again before it can restore the whole value a second time.
extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagRestore(KemtTag handle) {
  Tag *tag = TagFromHandle(handle);
  return tag == nullptr ? ERR_NO_TAG : TagRestore(tag);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagFlush(KemtTag handle) {
  Tag *tag = TagFromHandle(handle);
  if (tag == nullptr) return ERR_NO_TAG;
  TagFlush(tag);
  return 0;
}

// The destination keeps its own TAG_WRITE bit. When the saved record cannot be copied, the error
// comes back with the current value already replaced.
extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagCopy(KemtTag destinationHandle,
                                                      KemtTag sourceHandle) {
  Tag *destination = TagFromHandle(destinationHandle);
  const Tag *source = TagFromHandle(sourceHandle);
  if (destination == nullptr || source == nullptr) return ERR_NO_TAG;
  return TagCopy(destination, source);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetTag(KemtTag handle, uint32_t *tagNumber) {
  return GetField(handle, tagNumber, TagNumber);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetType(KemtTag handle, uint32_t *type) {
  return GetField(handle, type, TagType);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetFlags(KemtTag handle, uint32_t *flags) {
  return GetField(handle, flags, TagFlags);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetCount(KemtTag handle, uint32_t *count) {
  return GetField(handle, count, TagCount);
}

// This reads the first value word whatever the type: the numerator of a RATIONAL, the low half of
// the file offset for a deferred value.
extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetOneLong(KemtTag handle, uint32_t *value) {
  return GetField(handle, value, TagOneLong);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetData(KemtTag handle, uint32_t first,
                                                         uint32_t type, uint32_t count,
                                                         void *buffer) {
  const Tag *tag = TagFromHandle(handle);
  // A window past the end is shortened without notice: 5 elements asked for from element 8 of 10
  // deliver 2, and the result is still 0. A deferred value answers ERR_ACCESS.
  return tag == nullptr ? ERR_NO_TAG : TagGetData(tag, first, type, count, buffer);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetFlags(KemtTag handle, uint32_t flags) {
  Tag *tag = TagFromHandle(handle);
  if (tag == nullptr) return ERR_NO_TAG;
  // The whole flags word is replaced, so bits the host wants to keep, TAG_CHANGED and TAG_DEFERRED
  // among them, must be part of flags.
  TagSetFlags(tag, flags);
  return 0;
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetCount(KemtTag handle, uint32_t count) {
  Tag *tag = TagFromHandle(handle);
  return tag == nullptr ? ERR_NO_TAG : TagSetCount(tag, count);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetData(KemtTag handle, uint32_t first,
                                                         uint32_t type, uint32_t count,
                                                         const void *data) {
  Tag *tag = TagFromHandle(handle);
  // With type ASCII a count of 0 means a terminated string whose length is measured; with other
  // types it stores nothing and succeeds.
  return tag == nullptr ? ERR_NO_TAG : TagSetData(tag, first, type, count, data);
}

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetOneLong(KemtTag handle, uint32_t value) {
  Tag *tag = TagFromHandle(handle);
  if (tag == nullptr) return ERR_NO_TAG;
  TagSetOneLong(tag, value);
  return 0;
}

// The answers 0 and 1 are the same kind numbers that KemtTagOrListFree passes on to TagOrListFree.
extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtGetId(KemtObject object) {
  switch (HandleKindOf(object)) {
    case HandleKind::Tag: return 0;
    case HandleKind::List: return 1;
    default: return -1;
  }
}

// The object is tried as a tag first, then as a list. A handle that names neither falls through to
// 0, so it is not reported as an error.
extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtTagOrListFree(KemtObject object) {
  if (Tag *tag = TagFromHandle(object)) {
    if (!HostMayRelease(tag)) return ERR_OUT_OF_RANGE;
    TagOrListFree(0, tag);
  } else if (TagList *list = ListFromHandle(object)) {
    if (!HostMayRelease(list)) return ERR_OUT_OF_RANGE;
    TagOrListFree(1, list);
  }
  return 0;
}
