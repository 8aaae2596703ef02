// Seeds for the byte-string fuzz driver: strings the library itself writes
// for tags of every type code, flags and counts, lists that outgrow one
// array step, and TAGORLIST values nesting tags and lists several deep.
#include <cstring>

#include "byte_string_fuzz.h"
#include "kemtiffn.h"

namespace kemfuzz {
namespace {

KemtTag Numbers(uint32_t number, uint32_t type, uint32_t count, uint32_t flags = TAG_WRITE) {
  KemtTag tag = KemtTagNew(number, type, flags);
  std::vector<uint32_t> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = 1000 * i + number;
  KemtTagSetData(tag, 0, KEMT_LONG, count, values.data());
  return tag;
}

KemtTag Text(uint32_t number, const char *text) {
  KemtTag tag = KemtTagNew(number, KEMT_ASCII, 0);
  KemtTagSetData(tag, 0, KEMT_ASCII, 0, text);
  return tag;
}

KemtTag Naming(uint32_t number, const std::vector<KemtObject> &named) {
  KemtTag tag = KemtTagNew(number, KEMT_TAGORLIST, 0);
  KemtTagSetData(tag, 0, KEMT_TAGORLIST, uint32_t(named.size()), named.data());
  return tag;
}

KemtList List(const std::vector<KemtTag> &tags) {
  KemtList list = 0;
  KemtListCreate(&list);
  for (KemtTag tag : tags) KemtListInsert(list, tag);
  return list;
}

// The objects to write; each is released with everything it names.
std::vector<KemtObject> SeedObjects() {
  std::vector<KemtObject> objects = {
      KemtTagNew(256, KEMT_LONG, TAG_WRITE),
      Numbers(258, KEMT_SHORT, 3),
      Numbers(1, KEMT_BYTE, 7, 0xFFFFFFF7u),
      Numbers(282, KEMT_RATIONAL, 2),
      Numbers(65535, KEMT_LONG, 300),
      Text(4104, "/tmp/document.tif"),
      Text(270, ""),
      KemtTagNew(7, KEMT_NOTUSED, 0),
      KemtTagNew(9, 9, TAG_CHANGED | TAG_FROMFILE),
      Naming(2, {Numbers(3, KEMT_SHORT, 2), List({Text(5, "x"), Numbers(6, KEMT_LONG, 1)})}),
      List({}),
  };
  std::vector<KemtTag> many;
  for (uint32_t i = 0; i < 20; ++i) many.push_back(Numbers(300 + i, 1 + i % 5, 1 + i % 4));
  objects.push_back(List(many));
  KemtObject deep = List({Numbers(1, KEMT_LONG, 2)});
  for (uint32_t level = 0; level < 6; ++level)
    deep = level % 2 == 0 ? KemtObject(Naming(10 + level, {deep})) : KemtObject(List({deep}));
  objects.push_back(deep);
  return objects;
}

} // namespace

std::vector<std::vector<uint8_t>> ByteStringSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (KemtObject object : SeedObjects()) {
    std::vector<uint8_t> bytes(0xFFFF);
    uint16_t length = 0;
    if (KemtToStr(object, bytes.data(), uint16_t(bytes.size()), &length) == 0) {
      bytes.resize(length);
      seeds.push_back(bytes);
    }
    KemtTagOrListFree(object);
  }
  return seeds;
}

} // namespace kemfuzz
