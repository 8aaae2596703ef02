// The tag object: value records, their blocks, snapshots and the element
// conversions of KemtTagGetData and KemtTagSetData.
#include "core/tag.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "core/tag_value_block.h"
#include "platform/handle_table.h"
#include "platform/memory.h"

namespace kem {
namespace {

// Bytes an element occupies in a caller's buffer when it travels as the given
// (or requested) type. ASCII, type 0 and codes above 6 carry no element value
// across the boundary: nothing is read from the caller's data, nothing is
// written into the caller's buffer, and the buffer position does not move.
uint32_t TransferWidth(uint32_t type) {
  return type == ASCII || type == NOTUSED ? 0 : ValueElementSize(type);
}

uint32_t Load16(const uint8_t *p) {
  uint16_t value;
  std::memcpy(&value, p, 2);
  return value;
}

uint32_t Load32(const uint8_t *p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

void Store16(uint8_t *p, uint32_t value) {
  uint16_t narrow = static_cast<uint16_t>(value);
  std::memcpy(p, &narrow, 2);
}

void Store32(uint8_t *p, uint32_t value) { std::memcpy(p, &value, 4); }

// One element in transit: its value, and its denominator when it came from a
// RATIONAL. A RATIONAL made from anything else gets denominator 1, so that a
// whole number n reads back as n/1. The value is 64 bits wide for the 8-byte
// integer types; narrower types keep its low bits, as a LONG 300 stored into
// a BYTE keeps its low byte.
struct Element {
  uint64_t value = 0;
  uint32_t denominator = 1;
};

uint64_t Load64(const uint8_t *p) {
  uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

// Reads one element of the given type as its elements are laid out:
// unsigned, the RATIONAL numerator first.
Element LoadElement(const uint8_t *p, uint32_t type) {
  Element element;
  switch (ValueElementSize(type)) {
    case 1: element.value = *p; break;
    case 2: element.value = Load16(p); break;
    case 4: element.value = Load32(p); break;
    case 8:
      if (IsEightByteInteger(type)) {
        element.value = Load64(p);
      } else {
        element.value = Load32(p);
        element.denominator = Load32(p + 4);
      }
      break;
    default: break;
  }
  return element;
}

void StoreElement(uint8_t *p, uint32_t type, Element element) {
  switch (ValueElementSize(type)) {
    case 1: *p = static_cast<uint8_t>(element.value); break;
    case 2: Store16(p, static_cast<uint32_t>(element.value)); break;
    case 4: Store32(p, static_cast<uint32_t>(element.value)); break;
    case 8:
      if (IsEightByteInteger(type)) {
        std::memcpy(p, &element.value, 8);
      } else {
        Store32(p, static_cast<uint32_t>(element.value));
        Store32(p + 4, element.denominator);
      }
      break;
    default: break;
  }
}

// Element 0 as the value words hold it: an 8-byte integer's low word in
// value0 and its high word in value1, a RATIONAL's numerator and denominator.
Element ElementZero(const ValueRecord &record) {
  if (IsEightByteInteger(record.type))
    return Element{record.value0 | uint64_t{record.value1} << 32, 1};
  return Element{record.value0, record.value1};
}

// Element 0 lives in the value words; it is delivered and stored in the
// terms of the caller's type (a LONG 300 stored into a BYTE tag keeps 300).
uint32_t DeliverElementZero(const ValueRecord &record, uint32_t type, uint8_t *out) {
  uint32_t width = TransferWidth(type);
  if (width == 8 && !IsEightByteInteger(type)) {
    Store32(out, record.value0);
    Store32(out + 4, record.value1);
  } else if (width != 0) {
    StoreElement(out, type, Element{ElementZero(record).value, 1});
  }
  return width;
}

uint32_t StoreElementZero(ValueRecord &record, uint32_t type, const uint8_t *in) {
  uint32_t width = TransferWidth(type);
  if (width == 0) return 0;
  Element element = LoadElement(in, type);
  record.value0 = static_cast<uint32_t>(element.value);
  if (IsEightByteInteger(record.type)) record.value1 = static_cast<uint32_t>(element.value >> 32);
  else if (width == 8) record.value1 = IsEightByteInteger(type) ? 0 : element.denominator;
  return width;
}

// Block size of a value of `count` elements; false when it cannot be held in
// the 32-bit size field.
bool BlockSizeFor(uint32_t type, uint32_t count, uint32_t *size) {
  uint64_t bytes =
      type == ASCII ? count : (count == 0 ? 0 : uint64_t(ValueElementSize(type)) * (count - 1));
  if (bytes > UINT32_MAX) return false;
  *size = static_cast<uint32_t>(bytes);
  return true;
}

// Sets the record to n elements that need `newSize` block bytes, keeping the
// first `keptBytes` bytes of the block and zeroing the rest.
int32_t ResizeValue(ValueRecord &record, uint32_t n, uint32_t newSize, uint32_t keptBytes) {
  if (newSize == 0) {
    ValueBlockRelease(record);
  } else {
    uint32_t valid = BlockBytes(record);
    if (keptBytes < valid) valid = keptBytes;
    if (!ValueBlockReserve(record, newSize)) return ERR_NO_MEMORY;
    if (valid < newSize) std::memset(record.block + valid, 0, newSize - valid);
    ValueBlockTrim(record, newSize);
    if (record.type == ASCII) record.block[newSize - 1] = 0;
  }
  record.size = newSize;
  record.count = n;
  return 0;
}

// Elements of the block from position `position` on that really lie in it:
// never more than the block holds, whatever count and size claim.
uint32_t BlockElementsFrom(const ValueRecord &record, uint32_t position, uint32_t wanted,
                           uint32_t elementSize) {
  uint32_t held = BlockBytes(record) / elementSize;
  if (position >= held) return 0;
  return wanted < held - position ? wanted : held - position;
}

int32_t DeliverString(const ValueRecord &record, uint32_t n, uint8_t *out) {
  uint32_t held = BlockBytes(record);
  if (held == 0) {
    out[0] = 0;
    return 0;
  }
  // The window only limits n: the copy starts at the first character.
  uint32_t copied = n < held ? n : held;
  std::memcpy(out, record.block, copied);
  if (copied < n) std::memset(out + copied, 0, n - copied);
  out[n - 1] = 0;
  return 0;
}

int32_t StoreString(ValueRecord &record, uint32_t n, const uint8_t *in) {
  if (n == 0) {
    size_t length = std::strlen(reinterpret_cast<const char *>(in)) + 1;
    if (length > UINT32_MAX) return ERR_OUT_OF_RANGE;
    n = static_cast<uint32_t>(length);
  }
  auto *block = static_cast<uint8_t *>(MemAlloc(n, 0));
  if (block == nullptr) return ERR_NO_MEMORY;
  std::memcpy(block, in, n);
  block[n - 1] = 0;
  ValueBlockRelease(record);
  record.block = block;
  record.capacity = n;
  record.count = n;
  record.size = n;
  record.flags = (record.flags | TAG_CHANGED) & ~TAG_DEFERRED;
  return 0;
}

// Value record copy: the destination gets every field of the source and a
// block of its own holding the source's bytes. A failure leaves it untouched.
int32_t CopyRecord(ValueRecord &destination, const ValueRecord &source) {
  uint32_t bytes = BlockBytes(source);
  uint8_t *block = nullptr;
  if (bytes != 0) {
    block = static_cast<uint8_t *>(MemAlloc(bytes, 0));
    if (block == nullptr) return ERR_NO_MEMORY;
    std::memcpy(block, source.block, bytes);
  }
  ValueBlockRelease(destination);
  destination = source;
  destination.block = block;
  destination.capacity = bytes;
  return 0;
}

// Drops a record's block; its other fields (count included) stay.
void DropBlock(ValueRecord &record) {
  ValueBlockRelease(record);
  record.size = 0;
}

uint32_t KeepWriteBit(uint32_t sourceFlags, uint32_t ownFlags) {
  return (sourceFlags & ~TAG_WRITE) | (ownFlags & TAG_WRITE) | TAG_CHANGED;
}

} // namespace

// The tags of one block lie behind this header. live counts its places not
// yet released, plus one while the maker holds it: a tag made in a place
// takes over the place's count, and the maker's drop gives back the places
// never used, so that making a tag needs no atomic step.
struct alignas(alignof(Tag)) TagBlock {
  std::atomic<uint32_t> live{1};
  uint32_t used = 0;
  uint32_t capacity = 0;
  Tag *At(uint32_t i) { return reinterpret_cast<Tag *>(this + 1) + i; }
};
static_assert(sizeof(TagBlock) % alignof(Tag) == 0, "tags lie right behind the header");

namespace {

void TagBlockRelease(TagBlock *block, uint32_t count) {
  // The last release frees the block; acq_rel orders every tag's final
  // writes before the memory goes back.
  if (block->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  block->~TagBlock();
  RawFree(block);
}

void InitTag(Tag *tag, uint32_t tagNumber, uint32_t type, uint32_t flags) {
  tag->current.tagNumber = tagNumber;
  tag->current.type = type;
  tag->current.count = 1;
  tag->current.flags = flags;
  tag->saved = tag->current;
}

} // namespace

TagBlock *TagBlockNew(uint32_t tags) {
  uint64_t bytes = sizeof(TagBlock) + uint64_t{tags} * sizeof(Tag);
  if (bytes > UINT32_MAX) return nullptr;
  void *memory = RawAlloc(size_t(bytes), false);
  if (memory == nullptr) return nullptr;
  auto *block = ::new (memory) TagBlock;
  block->capacity = tags;
  block->live.store(tags + 1, std::memory_order_relaxed);
  return block;
}

Tag *TagNewIn(TagBlock *block, uint32_t tagNumber, uint32_t type, uint32_t flags) {
  if (block == nullptr || block->used == block->capacity)
    return TagNewUnnamed(tagNumber, type, flags);
  Tag *tag = ::new (block->At(block->used++)) Tag;
  tag->home = block;
  InitTag(tag, tagNumber, type, flags);
  return tag;
}

void TagMakeModel(Tag *model, uint32_t tagNumber, uint32_t type, uint32_t flags) {
  *model = Tag{};
  InitTag(model, tagNumber, type, flags);
}

Tag *TagNewLike(TagBlock *block, const Tag &model) {
  static_assert(std::is_trivially_copyable_v<Tag>, "a model is copied as it is");
  if (block == nullptr || block->used == block->capacity) return NewRecord<Tag>(model);
  Tag *tag = ::new (block->At(block->used++)) Tag(model);
  tag->home = block;
  return tag;
}

void TagBlockDrop(TagBlock *block) {
  if (block != nullptr) TagBlockRelease(block, block->capacity - block->used + 1);
}

uint32_t ValueElementSize(uint32_t type) {
  static constexpr uint32_t kElementSize[7] = {1, 1, 1, 2, 4, 8, 4};
  if (IsEightByteInteger(type)) return 8;
  return type < 7 ? kElementSize[type] : 0;
}

Tag *TagNewUnnamed(uint32_t tagNumber, uint32_t type, uint32_t flags) {
  Tag *tag = NewRecord<Tag>();
  if (tag == nullptr) return nullptr;
  InitTag(tag, tagNumber, type, flags);
  return tag;
}

Tag *TagNew(uint32_t tagNumber, uint32_t type, uint32_t flags) {
  Tag *tag = TagNewUnnamed(tagNumber, type, flags);
  if (tag == nullptr) return nullptr;
  tag->handle = HandleAlloc(HandleKind::Tag, tag);
  if (tag->handle == 0) {
    DeleteRecord(tag);
    return nullptr;
  }
  return tag;
}

uint32_t TagHandle(const Tag *tag) {
  // The handle is the tag's identity to the host, not part of its value: a
  // reader that names the tag first makes it.
  std::atomic_ref<uint32_t> handle(const_cast<Tag *>(tag)->handle);
  uint32_t known = handle.load(std::memory_order_acquire);
  if (known != 0) return known;
  uint32_t made = HandleAlloc(HandleKind::Tag, const_cast<Tag *>(tag));
  if (made == 0) return 0;
  if (!handle.compare_exchange_strong(known, made, std::memory_order_acq_rel)) {
    HandleRelease(made); // another thread named it first
    return known;
  }
  return made;
}

void TagFree(Tag *tag) {
  if (tag == nullptr) return;
  HandleRelease(tag->handle);
  ValueBlockRelease(tag->current);
  ValueBlockRelease(tag->saved);
  if (TagBlock *home = tag->home) {
    tag->~Tag();
    TagBlockRelease(home, 1);
    return;
  }
  DeleteRecord(tag);
}

int32_t TagSave(Tag *tag) { return CopyRecord(tag->saved, tag->current); }

int32_t TagRestore(Tag *tag) {
  ++tag->changes;
  int32_t status = CopyRecord(tag->current, tag->saved);
  if (status == 0) DropBlock(tag->saved);
  return status;
}

void TagFlush(Tag *tag) { DropBlock(tag->saved); }

int32_t TagCopy(Tag *destination, const Tag *source) {
  uint32_t currentFlags = destination->current.flags;
  uint32_t savedFlags = destination->saved.flags;
  ++destination->changes;
  int32_t status = CopyRecord(destination->current, source->current);
  if (status != 0) return status;
  // The current record is made whole before the saved copy is attempted, so
  // that a failure there never leaves the source's TAG_WRITE bit behind.
  destination->current.flags = KeepWriteBit(source->current.flags, currentFlags);
  status = CopyRecord(destination->saved, source->saved);
  if (status != 0) return status;
  destination->saved.flags = KeepWriteBit(source->saved.flags, savedFlags);
  return 0;
}

int32_t TagSetCount(Tag *tag, uint32_t count) {
  ValueRecord &record = tag->current;
  if (count == record.count && record.size != 0) return 0;
  ++tag->changes;
  uint32_t newSize = 0;
  if (!BlockSizeFor(record.type, count, &newSize)) return ERR_OUT_OF_RANGE;
  if ((record.flags & TAG_DEFERRED) != 0) {
    // The value lies in the file: only its shape is recorded.
    record.size = newSize;
    record.count = count;
    return 0;
  }
  return ResizeValue(record, count, newSize, record.size);
}

int32_t TagGetData(const Tag *tag, uint32_t first, uint32_t type, uint32_t count,
                   void *buffer) {
  const ValueRecord &record = tag->current;
  if (count == 0) return 0;
  if ((record.flags & TAG_DEFERRED) != 0) return ERR_ACCESS;
  if (buffer == nullptr) return ERR_OUT_OF_RANGE;
  if (uint64_t(first) + count > record.count) {
    if (first >= record.count) return ERR_OUT_OF_RANGE;
    count = record.count - first;
  }
  auto *out = static_cast<uint8_t *>(buffer);
  if (record.type == ASCII) return DeliverString(record, count, out);

  // Pair rule: stored longs asked for as rationals from the start arrive as
  // numerator-denominator pairs, the window applying to the doubled count.
  if (first == 0 && type == RATIONAL && record.type == LONG) {
    type = LONG;
    uint64_t doubled = uint64_t(count) * 2;
    count = doubled > record.count ? record.count : static_cast<uint32_t>(doubled);
  }

  uint32_t position = 0;
  uint32_t remaining = count;
  if (first == 0) {
    out += DeliverElementZero(record, type, out);
    --remaining;
  } else {
    position = first - 1;
  }
  uint32_t elementSize = ValueElementSize(record.type);
  if (remaining == 0 || elementSize == 0) return 0;
  remaining = BlockElementsFrom(record, position, remaining, elementSize);
  const uint8_t *in = record.block + size_t(position) * elementSize;
  if (type == record.type) {
    if (remaining != 0) std::memcpy(out, in, size_t(remaining) * elementSize);
    return 0;
  }
  uint32_t width = TransferWidth(type);
  if (width == 0) return 0;
  for (uint32_t i = 0; i < remaining; ++i) {
    StoreElement(out, type, LoadElement(in, record.type));
    in += elementSize;
    out += width;
  }
  return 0;
}

int32_t TagSetData(Tag *tag, uint32_t first, uint32_t type, uint32_t count, const void *data) {
  ValueRecord &record = tag->current;
  ++tag->changes;
  const auto *in = static_cast<const uint8_t *>(data);
  if (type == ASCII) {
    if (in == nullptr) return ERR_OUT_OF_RANGE;
    return StoreString(record, count, in);
  }
  if (count == 0) return 0;
  if (in == nullptr) return ERR_OUT_OF_RANGE;
  uint64_t end = uint64_t(first) + count;
  if (end > UINT32_MAX) return ERR_OUT_OF_RANGE;

  // A deferred value left in the file is dropped: nothing of it is kept.
  uint32_t keptBytes = (record.flags & TAG_DEFERRED) != 0 ? 0 : record.size;
  uint32_t sizeForCount = 0;
  if (record.count < end || keptBytes == 0) {
    uint32_t newSize = 0;
    if (!BlockSizeFor(record.type, static_cast<uint32_t>(end), &newSize)) return ERR_OUT_OF_RANGE;
    int32_t status = ResizeValue(record, static_cast<uint32_t>(end), newSize, keptBytes);
    if (status != 0) return status;
  } else if (BlockSizeFor(record.type, record.count, &sizeForCount) && keptBytes < sizeForCount) {
    // A string stored into a numeric value leaves a block shorter than its
    // count: it is widened to the count first, so the elements stored now can
    // be read back.
    int32_t status = ResizeValue(record, record.count, sizeForCount, keptBytes);
    if (status != 0) return status;
  }
  uint32_t elementSize = ValueElementSize(record.type);
  uint32_t position = first == 0 ? 0 : first - 1;
  uint32_t remaining = first == 0 ? count - 1 : count;
  // Count and size can disagree with the block only after a caller set
  // TAG_DEFERRED by hand; the block then grows so the writes stay inside it.
  uint64_t needed = (uint64_t(position) + remaining) * elementSize;
  if (remaining != 0 && needed > record.capacity &&
      !ValueBlockReserve(record, static_cast<uint32_t>(needed)))
    return ERR_NO_MEMORY;
  record.flags = (record.flags & ~TAG_DEFERRED) | TAG_CHANGED;

  if (first == 0) in += StoreElementZero(record, type, in);
  if (remaining == 0 || elementSize == 0) return 0;
  uint8_t *out = record.block + size_t(position) * elementSize;
  if (type == record.type) {
    std::memcpy(out, in, size_t(remaining) * elementSize);
    return 0;
  }
  // A given type without element values (type 0, codes above 6) leaves the
  // stored elements as they are.
  uint32_t width = TransferWidth(type);
  if (width == 0) return 0;
  for (uint32_t i = 0; i < remaining; ++i) {
    StoreElement(out, record.type, LoadElement(in, type));
    in += width;
    out += elementSize;
  }
  return 0;
}

void TagSetOneLong(Tag *tag, uint32_t value) {
  tag->current.value0 = value;
  tag->current.flags |= TAG_CHANGED;
  ++tag->changes;
}

void TagSetDeferred(Tag *tag, uint64_t offset, uint32_t count) {
  TagSetOneLong(tag, uint32_t(offset));
  tag->current.flags |= TAG_DEFERRED;
  ++tag->changes;
  // The shape is recorded as TagSetCount records it; only a size beyond 32
  // bits leaves the count alone there.
  if (TagSetCount(tag, count) != 0) tag->current.count = count;
  tag->current.value1 = uint32_t(offset >> 32);
}

Tag *TagFromHandle(uint32_t handle) { return HandleGet<Tag>(handle, HandleKind::Tag); }

} // namespace kem
