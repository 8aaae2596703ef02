// The lossless page copy, shared by its files:
//   tiff_page_copy.cpp        the sequence, the entries as tags, the export
//   tiff_page_copy_data.cpp   the bytes the source page's offsets point at,
//                             copied once each and the offsets rebased
//   tiff_page_copy_stream.cpp bytes streamed from one document to another
//   tiff_page_copy_imagej.cpp ImageJ's metadata brought into the other byte order
//   tiff_page_copy_subdirs.cpp sub-directories copied whole, the MakerNote check
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "tiff/tiff_internal.h"

namespace kem {

// Appends bytes of the source document to the destination, each piece at an
// even offset (a zero byte in front when needed), as page write places its
// strips. pos is where the next piece may go.
struct CopyWriter {
  TiffDoc *src;
  TiffDoc *dst;
  uint64_t pos;
  // The end of the source file when the copy began: nothing at or past it is
  // read, not even when the source is the destination and has grown since.
  uint64_t srcEnd;
  ScratchArray<uint8_t> buffer;  // one chunk
};

// The end of what the copy may read of src: the file's end, or where a
// pending link run on it began.
uint64_t CopySourceEnd(const TiffDoc *src);

// Makes the chunk buffer, takes the end of the destination as the start and
// notes the end of the source.
int32_t CopyWriterStart(CopyWriter *writer, const TiffPage *to);
// Copies length bytes from offset from of the source to the destination;
// *at receives where they went. Elements of type are brought from the
// source's byte order to the destination's (SwapFieldElements); the bytes of
// image data are passed as BYTE and never change. 0 or a status: a range that
// does not lie in the source file fails as its read would (ERR_SHORT_READ),
// one that would pass the destination's limit (TiffFileLimit) with
// ERR_OUT_OF_RANGE.
int32_t CopyBytes(CopyWriter *writer, uint64_t from, uint64_t length, uint32_t type, uint64_t *at);

// The transfer of CopyBytes, once the piece is placed at writer->pos: length
// bytes from offset from through buffer, chunk bytes at a time (a multiple
// of the element size of type). 0 or a status.
int32_t CopyThrough(CopyWriter *writer, uint8_t *buffer, uint32_t chunk, uint64_t from,
                    uint64_t length, uint32_t type);

// Appends length bytes of memory to the destination as CopyBytes appends
// the source's; *at receives where they went. 0 or a status.
int32_t CopyAppend(CopyWriter *writer, const uint8_t *bytes, uint64_t length, uint64_t *at);

// The IJMetadata entry of the source (BYTE, out of line) read and brought
// into the other byte order by the IJMetadataByteCounts tag of the source
// page, into *converted. ERR_NOT_SUPPORTED for a value whose layout is not
// ImageJ's (an unknown kind of item, counts that do not add up) or larger
// than 64 MiB, else 0 or the read's status.
int32_t CopyImageJMetadata(TiffDoc *src, const RawEntry &metadata, const Tag *byteCounts,
                           ScratchArray<uint8_t> *converted);
// The conversion in place: size bytes in the order sourceSwap names, with
// the n item byte counts of IJMetadataByteCounts. False when the bytes are
// not ImageJ's layout (then they are partly converted).
bool CopyConvertImageJ(uint8_t *bytes, uint64_t size, const uint32_t *counts, uint32_t n,
                       uint32_t sourceSwap);

// Elements of a SHORT, LONG, LONG8 or IFD8 entry of the source page as 64-bit
// numbers (inline or read from the file). ERR_NOT_SUPPORTED for other types.
int32_t CopyReadElements(TiffDoc *src, const RawEntry &raw, ScratchArray<uint64_t> *values);

// The tags whose values are offsets of data: strips, tiles, free space, the
// JPEG interchange stream and the JPEG tables. Their values are replaced by
// the rebased offsets once CopyPageData is done.
struct CopyPointers {
  static constexpr uint32_t kKinds = 7;
  const RawEntry *entry[kKinds] = {};  // the source entry, null when absent
  ScratchArray<uint64_t> offsets[kKinds];
};

// Whether this tag number's value points at data, and its kind index.
bool CopyIsPointerTag(uint32_t number, uint32_t *kind);

// Copies every range of data the pointer entries name, once, into the
// destination, keeping the layout of ranges that overlap or touch, and
// rebases the offsets. entries are the kept entries of the source page. 0 or
// a status.
int32_t CopyPageData(CopyWriter *writer, const RawEntry *entries, uint32_t count,
                     CopyPointers *pointers);

// What the sub-directories of one page copy may still take: in a valid file
// they are distinct bytes of the source, so together they stay below twice
// its size (alignment and directories of their own aside); a hostile file
// whose directories all share one large strip is stopped here.
struct CopyTree {
  uint32_t directories = 0;  // copied so far, against kSubDirectoriesMax
  uint64_t bytesLeft = 0;
  // The source's end when the page copy began: what every level reads stays
  // below it, though the file grows as the copy appends (the source may be
  // the destination).
  uint64_t srcEnd = 0;
};
inline constexpr uint64_t kCopyTreeSlack = uint64_t{1} << 20;
inline constexpr uint32_t kMakerNote = 37500;

// Whether a page cannot be copied into a file of the other byte order: image
// data of more than 8 bits, private values laid out in the file's order.
bool CopyRefusedAcrossOrders(const TiffPage *from);

// The entries of page from (a read page) as tags of page to (a verbatim
// page), their data and values appended, sub-directories copied whole.
int32_t CopyDirectoryEntries(TiffPage *from, TiffPage *to, CopyTree *tree, uint32_t *dropped);

// The directories the pointer entry raw of page from leads to, copied whole
// (nested ones too) behind the destination's end, next fields kept where
// they lead from one of them to the next; *made is the pointer tag with the
// new offsets. ERR_WRONG_FORMAT or ERR_NO_TAG when they cannot be copied as
// they are (outside the file, a loop, past the tree's budget): the caller
// leaves the pointer out. The writer's position moves past what was appended.
int32_t CopySubDirectories(CopyWriter *writer, TiffPage *from, const RawEntry &raw, CopyTree *tree,
                           uint32_t *dropped, Tag **made);

// A MakerNote copied as bytes: sets KEMT_DROPPED_MAKERNOTE in *dropped when
// it moved and is not of a kind whose inner offsets count from its own start.
int32_t CopyCheckMakerNote(CopyWriter *writer, const RawEntry &raw, const Tag *copied,
                           uint32_t *dropped);

}  // namespace kem
