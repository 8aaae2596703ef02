/* The value checks of check --strict, from the library's table of tag facts
 * (KemtTagInfo): tags every page needs, field types and counts each tag
 * takes, values outside an enumerated tag's domain, and uncompressed data
 * too short for the page's size. Structural findings about the same tags
 * (ImageWidth, the data's offsets) come from the walk itself; these add to
 * them without repeating them. */
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* Values of an enumerated tag compared, per entry. */
enum { kMostCompared = 64 };

/* For bit tags the listed values are merged into a mask: with 1, 2 and 4 listed the mask is 7, so
   5 passes and 8 fails. A value of 0 sets no bits and passes. Other tags need an exact match. */
static int InDomain(const KemtTagFacts *facts, uint32_t value) {
  if (facts->flags & KEMT_FACT_BITS) {
    uint32_t bits = 0;
    for (uint32_t i = 0; i < facts->valueCount; ++i) bits |= facts->values[i];
    return (value & ~bits) == 0;
  }
  for (uint32_t i = 0; i < facts->valueCount; ++i)
    if (facts->values[i] == value) return 1;
  return 0;
}

static void CheckDomain(Walk *walk, const PageShape *shape, const Entry *entry,
                        const KemtTagFacts *facts, const char *suffix) {
  if (!(facts->flags & (KEMT_FACT_ENUMERATED | KEMT_FACT_BITS)) || facts->valueCount == 0) return;
  if ((entry->type != 1 && entry->type != 3 && entry->type != 4) ||
      !ValueInFile(walk->raw, entry))
    return;
  uint64_t values[kMostCompared];
  /* Only the first 64 values are compared, which bounds the work and fits the buffer; an entry
     with count 0 reads nothing and passes. */
  uint32_t n = entry->count < kMostCompared ? (uint32_t)entry->count : kMostCompared;
  if (ReadElements(walk->raw, entry, 0, n, values) != 0) return;
  for (uint32_t i = 0; i < n; ++i) {
    if (values[i] <= UINT32_MAX && InDomain(facts, (uint32_t)values[i])) continue;
    char name[64];
    Finding(walk->findings, shape->where.page, "value", "%s is %llu%s, outside its domain (%s)",
            NameFor(entry->tag, name, sizeof name), (unsigned long long)values[i], suffix,
            facts->flags & KEMT_FACT_BITS ? "bits it does not define" : "not a value it takes");
    /* One finding per entry, however many of its values are outside the domain. */
    return;
  }
}

/* Checks the type first, then the count against one rule only: per sample, per level or the
   table's limits. An entry thus gets at most one finding for its type and one for its count. */
static void CheckTypeAndCount(Walk *walk, const PageShape *shape, const Entry *entry,
                              const KemtTagFacts *facts, const char *suffix) {
  char name[64];
  int32_t page = shape->where.page;
  NameFor(entry->tag, name, sizeof name);
  /* TIFF 6.0 asks readers to take BYTE, SHORT or LONG for any unsigned
   * integer field (this library writes Orientation as LONG), so only a type
   * of another kind is a finding. */
  const uint32_t unsignedTypes = KEMT_FACT_TYPE(1) | KEMT_FACT_TYPE(3) | KEMT_FACT_TYPE(4);
  uint32_t allowed = facts->types;
  if (allowed & unsignedTypes) allowed |= unsignedTypes;
  /* BigTIFF widens unsigned integers and directory offsets to 8 bytes. */
  if (walk->raw->bigTiff && (allowed & unsignedTypes)) allowed |= KEMT_FACT_TYPE(KEMT_LONG8);
  if (walk->raw->bigTiff && (allowed & KEMT_FACT_TYPE(13))) allowed |= KEMT_FACT_TYPE(KEMT_IFD8);
  /* A types mask of 0 means the table sets no type, so nothing is checked. Types from 32 up have
     no bit in the 32-bit mask and are caught before the mask is tested. */
  if (facts->types != 0 && (entry->type >= 32 || !(allowed & KEMT_FACT_TYPE(entry->type)))) {
    const char *typeName = FieldTypeName(entry->type);
    char number[16];
    snprintf(number, sizeof number, "%u", (unsigned)entry->type);
    Finding(walk->findings, page, "value", "%s has the field type %s%s, which it never takes",
            name, typeName != NULL ? typeName : number, suffix);
  }
  uint32_t samples = FirstOf(walk->raw, shape, SamplesPerPixelTag, 1);
  /* BitsPerSample's count against the samples is a finding of the walk. */
  if ((facts->flags & KEMT_FACT_PER_SAMPLE) && entry->count != samples &&
      !(entry->tag == BitsPerSampleTag && entry->count != 1)) {
    /* BitsPerSample gets here only with a single value for several samples, a case CheckSamples
       lets pass. */
    Finding(walk->findings, page, "count", "%s has %llu value%s for %u samples per pixel%s", name,
            (unsigned long long)entry->count, entry->count == 1 ? "" : "s", (unsigned)samples, suffix);
  } else if (facts->flags & KEMT_FACT_PER_LEVEL) {
    uint32_t bits = FirstOf(walk->raw, shape, BitsPerSampleTag, 1);
    /* One value per level, or three: 8 bits need 256 or 768 values. From 32 bits up levels is 0,
       which skips the check and keeps the shift below the width of the type. */
    uint64_t levels = bits < 32 ? 1ull << bits : 0;
    if (levels != 0 && entry->count != levels && entry->count != 3 * levels)
      Finding(walk->findings, page, "count",
              "%s has %llu values; %u bits per sample need %llu or %llu%s", name,
              (unsigned long long)entry->count, (unsigned)bits, (unsigned long long)levels,
              (unsigned long long)(3 * levels), suffix);
  } else if ((facts->minCount != 0 && entry->count < facts->minCount) ||
             (facts->maxCount != 0 && entry->count > facts->maxCount)) {
    /* A maxCount of 0 means no upper limit, so here it was the minimum that failed. */
    if (facts->maxCount == 0) {
      Finding(walk->findings, page, "count", "%s has %llu value%s; it takes at least %u%s", name,
              (unsigned long long)entry->count, entry->count == 1 ? "" : "s", (unsigned)facts->minCount,
              suffix);
    } else if (facts->minCount == facts->maxCount) {
      Finding(walk->findings, page, "count", "%s has %llu value%s; it takes %u%s", name,
              (unsigned long long)entry->count, entry->count == 1 ? "" : "s", (unsigned)facts->minCount,
              suffix);
    } else {
      Finding(walk->findings, page, "count", "%s has %llu value%s; it takes %u to %u%s", name,
              (unsigned long long)entry->count, entry->count == 1 ? "" : "s", (unsigned)facts->minCount,
              (unsigned)facts->maxCount, suffix);
    }
  }
}

/* Required tags the walk does not already report missing. */
static void CheckRequired(Walk *walk, const PageShape *shape, const char *suffix) {
  /* The same choice as in CheckPieces: StripOffsets wins when a directory has both kinds of
     offsets. */
  int tiled = FindEntry(shape, StripOffsetsTag) == NULL && FindEntry(shape, TileOffsetsTag) != NULL;
  KemtTagFacts facts;
  for (uint32_t i = 0; KemtTagInfoAt(i, &facts) == 0; ++i) {
    uint32_t needs = KEMT_FACT_REQUIRED | (tiled ? KEMT_FACT_TILES : KEMT_FACT_STRIPS);
    /* Directory tags are 16 bits wide; a larger table tag can't be in a directory, and the cast
       below would turn it into another tag. */
    if (!(facts.flags & needs) || facts.tag > 0xFFFF) continue;
    switch (facts.tag) {
      case ImageWidthTag:
      case ImageLengthTag:
      case StripOffsetsTag:
      case StripByteCountsTag:
      case TileOffsetsTag:
      case TileByteCountsTag:
      case TileWidthTag:
      case TileLengthTag:
        continue;
    }
    if (FindEntry(shape, (uint16_t)facts.tag) == NULL)
      Finding(walk->findings, shape->where.page, "missing-tag", "has no %s%s, which it needs",
              facts.name, suffix);
  }
}

/* Uncompressed data shorter than the page's size says. */
static void CheckDataSize(Walk *walk, const PageShape *shape, const char *suffix) {
  RawFile *raw = walk->raw;
  /* A missing Compression tag counts as 1, uncompressed. dataBytes is what CheckPieces left in the
     walk, so CheckImage has to run on this same directory before CheckValues does. */
  if (FirstOf(raw, shape, CompressionTag, 1) != 1 || walk->dataBytes == UINT64_MAX) return;
  uint64_t width = FirstOf(raw, shape, ImageWidthTag, 0),
           length = FirstOf(raw, shape, ImageLengthTag, 0),
           depth = FirstOf(raw, shape, ImageDepthTag, 1);
  uint64_t samples = FirstOf(raw, shape, SamplesPerPixelTag, 1);
  uint64_t bits = 0;
  const Entry *bitsEntry = FindEntry(shape, BitsPerSampleTag);
  uint64_t perSample[16];
  uint32_t n = bitsEntry == NULL ? 0 : bitsEntry->count < 16 ? (uint32_t)bitsEntry->count : 16;
  /* Without BitsPerSample each sample counts as 1 bit; an entry that is there but can't be read as
     SHORT values ends the check, as the size needed is then unknown. */
  if (n == 0 || bitsEntry->type != 3 || !ValueInFile(raw, bitsEntry) ||
      ReadElements(raw, bitsEntry, 0, n, perSample) != 0) {
    bits = samples * (n == 0 ? 1 : 8);
    if (n != 0) return;
  } else {
    /* Samples without a value of their own take the first one: a single 8 with three samples gives
       24 bits. */
    for (uint64_t s = 0; s < samples && s < 16; ++s) bits += perSample[s < n ? s : 0];
  }
  /* The sum above stops at 16 samples, so for more of them the size would come out too small. */
  if (width == 0 || length == 0 || samples > 16) return;
  int planar = FirstOf(raw, shape, PlanarConfigurationTag, 1) == 2;
  /* Rows are padded to whole bytes, in each plane separately when planar: 10 pixels of three 1-bit
     samples take 4 bytes together, but 2 bytes in each plane, so 6. */
  uint64_t rowBytes = planar ? (width * (bits / samples) + 7) / 8 * samples : (width * bits + 7) / 8;
  uint64_t needed = rowBytes * length * depth;
  /* Only a shortage is reported; extra bytes are normal, for example where tiles are padded beyond
     the image's edge. */
  if (walk->dataBytes >= needed) return;
  Finding(walk->findings, shape->where.page, "count",
          "its uncompressed strips or tiles hold %llu bytes%s; its size needs %llu",
          (unsigned long long)walk->dataBytes, suffix, (unsigned long long)needed);
}

void CheckValues(Walk *walk, const PageShape *shape) {
  char suffix[48];
  WhereSuffix(shape->where, suffix, sizeof suffix);
  for (uint16_t i = 0; i < shape->count; ++i) {
    const Entry *entry = &shape->entries[i];
    KemtTagFacts facts;
    /* Tags the library's table doesn't know have no rules to check against. */
    if (KemtTagInfo(entry->tag, &facts) != 0) continue;
    CheckTypeAndCount(walk, shape, entry, &facts, suffix);
    CheckDomain(walk, shape, entry, &facts, suffix);
  }
  CheckRequired(walk, shape, suffix);
  CheckDataSize(walk, shape, suffix);
}
