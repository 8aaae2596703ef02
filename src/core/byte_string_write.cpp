// KemtToStr: a tag or list, with everything its TAGORLIST values name, as a
// byte string. Layout (little-endian, packed): a kind byte (0 tag, 1 list),
// then a tag body (number u16, type u16, flags u32, count u16, value) or a
// list body (tag count u16, then that many tag bodies without kind bytes).
#include <cstring>

#include "core/byte_string.h"
#include "core/tag_list.h"
#include "core/tag_value_block.h"

namespace kem {
namespace {

// The caller's buffer; every write is checked against `size` by the space
// tests of the format, and `used` never passes it.
struct Output {
  uint8_t *bytes;
  uint32_t used;
};

void Put(Output &out, const void *data, uint32_t length) {
  std::memcpy(out.bytes + out.used, data, length);
  out.used += length;
}

void PutZeros(Output &out, uint32_t length) {
  std::memset(out.bytes + out.used, 0, length);
  out.used += length;
}

void Put16(Output &out, uint32_t value) {
  uint16_t narrow = static_cast<uint16_t>(value);
  Put(out, &narrow, 2);
}

void Put32(Output &out, uint32_t value) { Put(out, &value, 4); }

// Width of a numeric element in the byte string, as the value record stores
// it; 0 for types that carry no numbers there (type 0, ASCII, TAGORLIST and
// codes above 6).
uint32_t NumericWidth(uint32_t type) {
  return type == NOTUSED || type == ASCII || type == TAGORLIST ? 0 : ValueElementSize(type);
}

int32_t WriteObject(uint32_t handle, Output &out, uint32_t space, bool nested);

int32_t WriteString(const ValueRecord &value, Output &out, uint32_t space) {
  uint32_t held = BlockBytes(value);
  if (held == 0 || value.count == 0) {
    // A value without block reads as the empty string: it is written as
    // count zero bytes (at least one), so the count still describes the bytes.
    uint32_t zeros = value.count == 0 ? 1 : value.count;
    if (space - 10 < zeros) return ERR_BUFFER_TOO_SMALL;
    PutZeros(out, zeros);
    return 0;
  }
  uint32_t n = value.count;
  if (space - 10 < n) return ERR_BUFFER_TOO_SMALL;
  uint32_t copied = n < held ? n : held;
  Put(out, value.block, copied);
  PutZeros(out, n - copied);
  out.bytes[out.used - 1] = 0;
  return 0;
}

// Nested objects: the one named by the first value word, then those named
// by the block's count - 1 entries. An element that names no tag or list
// cannot be written (the format has no "none"), nor can one missing from
// the block.
int32_t WriteNested(const ValueRecord &value, Output &out, uint32_t bodyStart, uint32_t space) {
  int32_t status = WriteObject(value.value0, out, space - (out.used - bodyStart), true);
  if (status != 0) return status;
  if (value.count <= 1) return 0;
  uint32_t held = BlockBytes(value) / 4;
  for (uint32_t i = 0; i < value.count - 1; ++i) {
    uint32_t used = out.used - bodyStart;
    if (used >= space) return ERR_BUFFER_TOO_SMALL;
    if (i >= held) return ERR_NO_TAG;
    uint32_t handle;
    std::memcpy(&handle, value.block + size_t(i) * 4, 4);
    status = WriteObject(handle, out, space - used, true);
    if (status != 0) return status;
  }
  return 0;
}

int32_t WriteNumbers(const ValueRecord &value, Output &out, uint32_t space) {
  if (space < 18) return ERR_BUFFER_TOO_SMALL;
  uint32_t width = NumericWidth(value.type);
  // The test reserves one element more than is written; it stands as the
  // format has always had it.
  if (10 + (uint64_t(value.count) + 1) * width > space) return ERR_BUFFER_TOO_SMALL;
  if (width == 0) return 0;
  switch (width) {
    case 1: out.bytes[out.used++] = static_cast<uint8_t>(value.value0); break;
    case 2: Put16(out, value.value0); break;
    case 4: Put32(out, value.value0); break;
    default:
      Put32(out, value.value0);
      Put32(out, value.value1);
      break;
  }
  if (value.count <= 1) return 0;
  // Elements the block does not hold (a value whose block was dropped) are
  // written as zeros so that the count still describes the bytes.
  uint32_t wanted = (value.count - 1) * width;
  uint32_t held = BlockBytes(value) / width * width;
  uint32_t copied = wanted < held ? wanted : held;
  Put(out, value.block, copied);
  PutZeros(out, wanted - copied);
  return 0;
}

int32_t WriteTagBody(const Tag *tag, Output &out, uint32_t space) {
  const ValueRecord &value = tag->current;
  if (space < 12) return ERR_BUFFER_TOO_SMALL;
  if (value.tagNumber > 0xFFFF || value.type > 0xFFFF || value.count > 0xFFFF)
    return ERR_OUT_OF_RANGE;
  // A value left in the file is not in memory to be written.
  if ((value.flags & TAG_DEFERRED) != 0) return ERR_ACCESS;
  uint32_t bodyStart = out.used;
  Put16(out, value.tagNumber);
  Put16(out, value.type);
  Put32(out, value.flags);
  Put16(out, value.count);
  switch (value.type) {
    case ASCII: return WriteString(value, out, space);
    case TAGORLIST: return WriteNested(value, out, bodyStart, space);
    default: return WriteNumbers(value, out, space);
  }
}

int32_t WriteListBody(const TagList *list, Output &out, uint32_t space) {
  if (list->count > 0xFFFF) return ERR_OUT_OF_RANGE;
  uint32_t bodyStart = out.used;
  Put16(out, static_cast<uint32_t>(list->count));
  for (int32_t i = 0; i < list->count; ++i) {
    uint32_t used = out.used - bodyStart;
    if (used >= space) return ERR_BUFFER_TOO_SMALL;
    int32_t status = WriteTagBody(list->entries[i], out, space - used);
    if (status != 0) return status;
  }
  return 0;
}

int32_t WriteObject(uint32_t handle, Output &out, uint32_t space, bool nested) {
  if (space < 3) return nested ? ERR_BUFFER_TOO_SMALL : 0;
  if (const Tag *tag = TagFromHandle(handle)) {
    out.bytes[out.used++] = 0;
    return WriteTagBody(tag, out, space - 1);
  }
  if (const TagList *list = ListFromHandle(handle)) {
    out.bytes[out.used++] = 1;
    return WriteListBody(list, out, space - 1);
  }
  return ERR_NO_TAG;
}

} // namespace

int32_t ToByteString(uint32_t object, void *buffer, uint16_t size, uint16_t *length) {
  if (length == nullptr) return ERR_OUT_OF_RANGE;
  *length = 0;
  if (size <= 2) return 0;
  if (buffer == nullptr) return ERR_OUT_OF_RANGE;
  Output out{static_cast<uint8_t *>(buffer), 0};
  int32_t status = WriteObject(object, out, size, false);
  if (status != 0) return status;
  *length = static_cast<uint16_t>(out.used);
  return 0;
}

} // namespace kem

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemtToStr(KemtObject object, void *buffer,
                                                    uint16_t size, uint16_t *length) {
  return kem::ToByteString(object, buffer, size, length);
}
