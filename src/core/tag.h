// The tag object: one tagged value with a saved copy. Internal interface; the
// exported KemtTag... functions resolve handles and call these.
#pragma once

#include <cstdint>

#include "kemtiffn.h"

namespace kem {

struct TagList;
struct TagBlock;

// Type codes of the value model.
enum TypeCode : uint32_t {
  NOTUSED = KEMT_NOTUSED,
  BYTE = KEMT_BYTE,
  ASCII = KEMT_ASCII,
  SHORT = KEMT_SHORT,
  LONG = KEMT_LONG,
  RATIONAL = KEMT_RATIONAL,
  TAGORLIST = KEMT_TAGORLIST,
  LONG8 = KEMT_LONG8,
  SLONG8 = KEMT_SLONG8,
  IFD8 = KEMT_IFD8,
};

// The 8-byte integers of BigTIFF files: their elements are 64-bit numbers,
// element 0 held as low word (value0) and high word (value1).
inline bool IsEightByteInteger(uint32_t type) { return type >= LONG8 && type <= IFD8; }

// Bytes one element of a value of this type code occupies in a value record
// (element 0 in the value words, the rest in the block): codes 0 to 6 and
// the 8-byte integers 16 to 18; other codes have none (0). The one table of the value model's element sizes.
uint32_t ValueElementSize(uint32_t type);

// One value record. For every type but ASCII element 0 lives in value0 (and
// value1, the denominator of a RATIONAL element 0 or the high word of an
// 8-byte integer) and elements 1..count-1 lie
// packed in block; for ASCII all count characters lie in block. size is the
// number of meaningful bytes in block; capacity is the room the block really
// has (at least size, except for a deferred value, which records the file's
// shape only), so that values grown one element at a time are not copied at
// every step.
struct ValueRecord {
  uint32_t tagNumber = 0;
  uint32_t type = 0;
  uint32_t count = 0;
  uint32_t size = 0;
  uint32_t flags = 0;
  uint32_t value0 = 0;
  uint32_t value1 = 0;
  uint8_t *block = nullptr;
  uint32_t capacity = 0;
};

struct Tag {
  int32_t kind = 0; // always 0; a TagList has 1 here
  ValueRecord current;
  ValueRecord saved;
  // 0 until the tag is first handed to the host (TagHandle) when it was made
  // by TagNewUnnamed; written once, atomically, and kept to the end.
  uint32_t handle = 0;
  // The list that holds the tag, null while the caller holds it. Only the
  // list releases a listed tag, and a tag is in one list at a time.
  TagList *owner = nullptr;
  // Moves on at every change of the current value (elements, count, type
  // code, flags), so that a holder of a copy of the value, such as the TIFF
  // driver's page directory, sees in constant time whether it changed since.
  uint32_t changes = 0;
  // The block the tag was made in (TagNewIn), or null for a tag allocated on
  // its own. A block lives until the last of its tags is released.
  TagBlock *home = nullptr;
};

// Null when memory (or a handle) cannot be had.
Tag *TagNew(uint32_t tagNumber, uint32_t type, uint32_t flags);
// A tag whose handle is made when the host first asks for it (TagHandle):
// the tags of a page read from a file, most of which no host ever names.
// Null when memory cannot be had.
Tag *TagNewUnnamed(uint32_t tagNumber, uint32_t type, uint32_t flags);
// Room for the tags of one directory in one allocation, so that a page's
// tags cost one allocation and one release rather than one each. The block
// is released when its maker has dropped it and every tag made in it has been
// released, wherever that happens: a tag the host took out of the page's list
// stays valid after the page is gone (and keeps the block's memory until it
// is released). Null when memory cannot be had.
TagBlock *TagBlockNew(uint32_t tags);
// A tag made like TagNewUnnamed in the block's next free place, or on its
// own when the block is null or full. Null when memory cannot be had.
Tag *TagNewIn(TagBlock *block, uint32_t tagNumber, uint32_t type, uint32_t flags);
// A model for TagNewLike: a tag as TagNewUnnamed makes it, in no list and
// no block, held by the caller (in static storage, say). Its value may be
// set as long as it takes no value block (one element of a type other than
// ASCII).
void TagMakeModel(Tag *model, uint32_t tagNumber, uint32_t type, uint32_t flags);
// A copy of model made like TagNewIn: for tags made alike again and again,
// such as the defaults of every new page. Null when memory cannot be had.
Tag *TagNewLike(TagBlock *block, const Tag &model);
// The maker's part: no more tags are made in the block.
void TagBlockDrop(TagBlock *block);
// The tag's handle, made now when it has none yet; 0 when no handle can be
// had. Two threads asking at once get the same handle.
uint32_t TagHandle(const Tag *tag);
// Releases both value blocks, the handle and the object (not TAGORLIST objects).
void TagFree(Tag *tag);
int32_t TagSave(Tag *tag);
int32_t TagRestore(Tag *tag);
void TagFlush(Tag *tag);
int32_t TagCopy(Tag *destination, const Tag *source);
int32_t TagSetCount(Tag *tag, uint32_t count);
int32_t TagGetData(const Tag *tag, uint32_t first, uint32_t type, uint32_t count, void *buffer);
int32_t TagSetData(Tag *tag, uint32_t first, uint32_t type, uint32_t count, const void *data);
// First value word = value, TAG_CHANGED set; type and count unchanged.
void TagSetOneLong(Tag *tag, uint32_t value);
// Marks the value as left in a file at offset (TAG_DEFERRED, first value word
// = offset, TAG_CHANGED set) with the file's count, also a count whose size
// the value model could not hold in memory: such a value is only ever read
// from the file, a piece at a time.
// The offset takes 64 bits: its high half is the second value word.
void TagSetDeferred(Tag *tag, uint64_t offset, uint32_t count);
// The file offset of a value marked by TagSetDeferred.
inline uint64_t TagDeferredOffset(const Tag *tag) {
  return tag->current.value0 | uint64_t{tag->current.value1} << 32;
}

inline uint32_t TagNumber(const Tag *tag) { return tag->current.tagNumber; }
inline uint32_t TagType(const Tag *tag) { return tag->current.type; }
inline uint32_t TagCount(const Tag *tag) { return tag->current.count; }
inline uint32_t TagFlags(const Tag *tag) { return tag->current.flags; }
inline uint32_t TagOneLong(const Tag *tag) { return tag->current.value0; }
inline void TagSetFlags(Tag *tag, uint32_t flags) {
  tag->current.flags = flags;
  ++tag->changes;
}

// The tag named by handle, or null for 0, stale and foreign handles.
Tag *TagFromHandle(uint32_t handle);

} // namespace kem
