// KemtFromStr: new tags and lists built from a byte string (the layout is
// described with KemtToStr). The string carries no length of its own; the
// counts inside it say how far to read. Since every length in the format is
// 16-bit, reading never goes past the 65535 bytes one byte string can hold:
// a string that claims more is malformed, and a hostile one cannot lead the
// reader arbitrarily far through memory or arbitrarily deep into nesting.
#include <cstring>

#include "core/byte_string.h"
#include "core/tag_list.h"
#include "core/tag_value_block.h"

namespace kem {
namespace {

struct Input {
  const uint8_t *bytes;
  uint32_t used;

  bool Has(uint64_t length) const { return used + length <= kByteStringLimit; }
  const uint8_t *Take(uint32_t length) {
    const uint8_t *at = bytes + used;
    used += length;
    return at;
  }
  uint32_t Get16() {
    uint16_t value;
    std::memcpy(&value, Take(2), 2);
    return value;
  }
  uint32_t Get32() {
    uint32_t value;
    std::memcpy(&value, Take(4), 4);
    return value;
  }
};

// Reads one object with its kind byte; *handle names what was built.
int32_t ReadObject(Input &in, uint32_t *handle);

int32_t ReadNumbers(Input &in, ValueRecord &value, uint32_t count) {
  uint32_t width = ValueElementSize(value.type);
  if (!in.Has(uint64_t(width) * (count == 0 ? 1 : count))) return ERR_FILE_SYSTEM;
  const uint8_t *element = in.Take(width);
  switch (width) {
    case 1: value.value0 = element[0]; break;
    case 2: {
      uint16_t narrow;
      std::memcpy(&narrow, element, 2);
      value.value0 = narrow;
      break;
    }
    default:
      std::memcpy(&value.value0, element, 4);
      if (width == 8) std::memcpy(&value.value1, element + 4, 4);
      break;
  }
  uint32_t size = count > 1 ? (count - 1) * width : 0;
  if (size != 0) {
    if (!ValueBlockReserve(value, size)) return ERR_NO_MEMORY;
    std::memcpy(value.block, in.Take(size), size);
  }
  value.size = size;
  value.count = count;
  return 0;
}

int32_t ReadString(Input &in, ValueRecord &value, uint32_t count) {
  // A string of no characters has no block to go into.
  if (count == 0) return ERR_NO_MEMORY;
  if (!in.Has(count)) return ERR_FILE_SYSTEM;
  if (!ValueBlockReserve(value, count)) return ERR_NO_MEMORY;
  std::memcpy(value.block, in.Take(count), count);
  value.block[count - 1] = 0;
  value.size = count;
  value.count = count;
  return 0;
}

// The nested objects go straight into the value, so that on a failure the
// tag is released together with everything read so far (unread entries are
// zero and name nothing).
int32_t ReadNested(Input &in, ValueRecord &value, uint32_t count) {
  int32_t status = ReadObject(in, &value.value0);
  if (status != 0) return status;
  if (count <= 1) {
    value.count = count;
    return 0;
  }
  uint32_t size = 4 * (count - 1);
  if (!ValueBlockReserve(value, size)) return ERR_NO_MEMORY;
  value.size = size;
  value.count = count;
  for (uint32_t i = 0; i < count - 1; ++i) {
    uint32_t entry = 0;
    status = ReadObject(in, &entry);
    if (status != 0) return status;
    std::memcpy(value.block + size_t(i) * 4, &entry, 4);
  }
  return 0;
}

int32_t ReadTagBody(Input &in, Tag **out) {
  if (!in.Has(10)) return ERR_FILE_SYSTEM;
  uint32_t number = in.Get16();
  uint32_t type = in.Get16();
  uint32_t flags = in.Get32();
  uint32_t count = in.Get16();
  Tag *tag = TagNew(number, type, flags);
  if (tag == nullptr) return ERR_NO_MEMORY;
  ValueRecord &value = tag->current;
  value.flags = (flags | TAG_CHANGED) & ~TAG_DEFERRED;
  int32_t status = 0;
  switch (type) {
    case BYTE:
    case SHORT:
    case LONG:
    case RATIONAL:
    case LONG8:
    case SLONG8:
    case IFD8: status = ReadNumbers(in, value, count); break;
    case ASCII: status = ReadString(in, value, count); break;
    case TAGORLIST: status = ReadNested(in, value, count); break;
    default: break; // no value bytes; the tag keeps count 1
  }
  if (status != 0) {
    TagOrListFree(0, tag);
    return status;
  }
  *out = tag;
  return 0;
}

int32_t ReadListBody(Input &in, TagList **out) {
  if (!in.Has(2)) return ERR_FILE_SYSTEM;
  // Read as signed: a list of more than 32767 tags comes back empty.
  auto tags = static_cast<int16_t>(in.Get16());
  TagList *list = nullptr;
  int32_t status = ListCreate(&list);
  if (status != 0) return status;
  for (int32_t i = 0; i < tags; ++i) {
    Tag *tag = nullptr;
    status = ReadTagBody(in, &tag);
    if (status == 0) {
      // The later of two tags with one number wins. The earlier one was
      // built here and nobody else owns what its value names, so it goes
      // with everything nested in it.
      if (Tag *earlier = ListFind(list, TagNumber(tag))) {
        ListRemove(list, TagNumber(tag));
        TagOrListFree(0, earlier);
      }
      status = ListInsert(list, tag);
      if (status != 0) TagOrListFree(0, tag);
    }
    if (status != 0) {
      TagOrListFree(1, list);
      return status;
    }
  }
  *out = list;
  return 0;
}

int32_t ReadObject(Input &in, uint32_t *handle) {
  if (!in.Has(1)) return ERR_FILE_SYSTEM;
  uint8_t kind = *in.Take(1);
  if (kind == 0) {
    Tag *tag = nullptr;
    int32_t status = ReadTagBody(in, &tag);
    if (status != 0) return status;
    *handle = TagHandle(tag);
    return 0;
  }
  if (kind == 1) {
    TagList *list = nullptr;
    int32_t status = ReadListBody(in, &list);
    if (status != 0) return status;
    *handle = list->handle;
    return 0;
  }
  return ERR_FILE_SYSTEM;
}

} // namespace

int32_t FromByteString(const void *string, uint32_t *object, uint16_t *length) {
  if (string == nullptr || object == nullptr || length == nullptr) return ERR_OUT_OF_RANGE;
  *object = 0;
  *length = 0;
  Input in{static_cast<const uint8_t *>(string), 0};
  uint32_t built = 0;
  int32_t status = ReadObject(in, &built);
  if (status != 0) return status;
  *object = built;
  *length = static_cast<uint16_t>(in.used);
  return 0;
}

} // namespace kem

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtFromStr(const void *string, KemtObject *object,
                                                      uint16_t *length) {
  return kem::FromByteString(string, object, length);
}
