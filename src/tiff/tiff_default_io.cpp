// The default IOFns table, and its Open slot, which turns the caller value u3
// into the base location string that the platform's FileOpenAt takes: the
// platform layer knows nothing of tags.
#include "tiff/tiff_default_io.h"

#include <cstring>

#include "core/tag.h"
#include "platform/file_functions.h"
#include "platform/handle_table.h"

namespace kem {
namespace {

struct BaseLocation {
  const char *text = nullptr;
  size_t length = 0;
};

// The base location named by the caller value u3: the string of an ASCII tag,
// or none for 0, stale handles and tags of other types. The string ends at its
// first zero or at the end of the value, whichever comes first.
BaseLocation BaseLocationFromTag(uint32_t tagHandle) {
  BaseLocation base;
  const Tag *tag = HandleGet<Tag>(tagHandle, HandleKind::Tag);
  if (tag == nullptr || TagType(tag) != ASCII || tag->current.block == nullptr) return base;
  uint32_t length = TagCount(tag) < tag->current.size ? TagCount(tag) : tag->current.size;
  const char *text = reinterpret_cast<const char *>(tag->current.block);
  const void *zero = memchr(text, 0, length);
  base.text = text;
  base.length = zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - text)
                                : length;
  return base;
}

} // namespace

int32_t KEMAPI FileOpen(const char *name, uint32_t, uint32_t, uint32_t base, uint32_t mode) {
  BaseLocation location = BaseLocationFromTag(base);
  return FileOpenAt(name, location.text, location.length, mode);
}

int32_t KEMAPI FileCreateUnderBase(const char *name, uint32_t, uint32_t, uint32_t base,
                                   uint32_t attributes) {
  BaseLocation location = BaseLocationFromTag(base);
  return FileCreateAt(name, location.text, location.length, attributes);
}

IOFns DefaultIOFns() {
  IOFns fns{};
  fns.stamp = 2;
  fns.Create = FileCreateUnderBase;
  fns.Delete = FileDelete;
  fns.Open = FileOpen;
  fns.Close = FileClose;
  fns.Write = FileWrite;
  fns.Read = FileRead;
  fns.Seek = FileSeek;
  fns.Flush = FileFlush;
  return fns;
}

} // namespace kem
