/*
 * kemtiffn.h - the public C interface of libkemtiffn, a TIFF page I/O library.
 *
 * The library reads classic TIFF documents (II and MM) page by page, hands out
 * image data strip by strip exactly as stored, writes new pages (append,
 * insert, replace), rewrites a page's directory in place, and moves and
 * deletes pages by relinking directories. Values travel as tag objects kept in
 * tag lists.
 *
 * Conventions (the same for every function below):
 *  - Every function that can fail returns a signed 32-bit status: 0 for
 *    success, a negative ERR_... code for failure. Functions documented as
 *    returning a count, position, file number or handle use the sign to tell
 *    success from failure, or return 0 (no handle) where a handle is expected.
 *  - Handles are 32-bit unsigned values with bit 31 clear; 0 means none. A
 *    released (stale) handle, or a handle of another kind, is answered exactly
 *    as a null handle is (for a tag: ERR_NO_TAG).
 *  - The library allocates from the C heap; exhausted memory is reported as
 *    ERR_NO_MEMORY (-4500), never by aborting. Nothing the library does throws.
 *  - Threads: a document (a TiffDoc or image-file handle) and everything
 *    reached from it (its pages, settings list, page tag lists and their
 *    tags) belongs to one thread at a time. Different documents, and tags and
 *    lists that no document holds, may be used from different threads at
 *    once. Making and releasing handles scales across threads; the only lock
 *    otherwise is the first TiffDoc's one read of the profile switch.
 *  - Page numbers are 1-based everywhere.
 *  - Unprefixed names (ERR_..., FILE_..., MODE_..., QUERY_..., SEL_..., IOFns)
 *    are the interface's own. Beside <windows.h>, whose FILE_SHARE_READ and
 *    FILE_SHARE_WRITE are CreateFile's share modes with other values, include
 *    <windows.h> first: this header then leaves those two as the SDK has them,
 *    and a host writes the share bits of an Open mode as KEM_FILE_SHARE_READ
 *    and KEM_FILE_SHARE_WRITE (defined everywhere, with the values this
 *    header otherwise gives FILE_SHARE_READ and FILE_SHARE_WRITE). Included
 *    the other way round, the SDK redefines the two names.
 */
#ifndef KEMTIFFN_H
#define KEMTIFFN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every export and of every function reached through a
 * function table: the platform API convention on 32-bit x86 Windows, the
 * default elsewhere. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define KEMAPI __stdcall
#else
#define KEMAPI
#endif

/* On Windows the DLL's module definition names the exports. */
#if defined(KEMTIFFN_BUILD) && defined(__GNUC__) && !defined(_WIN32)
#define KEMTIFFN_EXPORT __attribute__((visibility("default")))
#else
#define KEMTIFFN_EXPORT
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                             */
/* ------------------------------------------------------------------------ */

#define ERR_SHORT_READ         (-4415) /* a read delivered fewer bytes than asked */
#define ERR_WRONG_FORMAT       (-4453) /* not a document this driver handles */
#define ERR_NO_MEMORY          (-4500) /* memory exhausted; also a null tag to KemtListInsert */
#define ERR_OUT_OF_RANGE       (-4501) /* index, page or driver number outside what exists */
#define ERR_NO_TAG             (-4502) /* null tag handle; no tag with that number */
#define ERR_WRITE              (-4505) /* writing failed, or write access was refused */
#define ERR_CLOSE              (-4507) /* closing a file failed */
#define ERR_CREATE             (-4508) /* creating a file failed */
#define ERR_SHORT_WRITE        (-4509) /* fewer bytes were written than asked */
#define ERR_BAD_HANDLE         (-4510) /* the platform reported an invalid handle */
#define ERR_ACCESS             (-4513) /* access refused (deferred value, URL write, permissions) */
#define ERR_NOT_FOUND          (-4514) /* file or path not found; end of a directory search */
#define ERR_OPEN               (-4515) /* a file or URL cannot be opened */
#define ERR_SEEK               (-4517) /* a position cannot be set or was not reached */
#define ERR_NOT_SUPPORTED      (-4518) /* the driver cannot do this */
#define ERR_NO_DRIVER          (-4519) /* no driver to ask; no file functions given */
#define ERR_END_OF_DATA        (-4522) /* the page's image data is exhausted */
#define ERR_FILE_SYSTEM        (-4523) /* other file-system failures; bad byte-string kind */
#define ERR_DELETE             (-4524) /* deleting a file failed */
#define ERR_NOT_RESTORED       (-4525) /* a write failed and so did putting back the
                                          bytes already written; the file may not hold the
                                          old state: close the document and open it again */
#define ERR_LOCKED             (-4542) /* lock violation */
#define ERR_SHARING            (-4543) /* sharing buffer exceeded */
#define ERR_READ               (-4546) /* reading a file failed */
#define ERR_BUFFER_TOO_SMALL   (-4569) /* the caller's buffer cannot hold the byte string */
#define ERR_FORMAT_NOT_LISTED  (-4592) /* no driver lists the format id */
#define ERR_NO_IMAGE_DATA      (-4700) /* a read page has neither StripOffsets nor TileOffsets */

/* ------------------------------------------------------------------------ */
/* Handles                                                                  */
/* ------------------------------------------------------------------------ */

typedef uint32_t KemHandle;   /* any handle of this library; 0 = none */
typedef KemHandle KemtTag;    /* a tag object */
typedef KemHandle KemtList;   /* a tag list */
typedef KemHandle KemtObject; /* a tag or a list */
typedef KemHandle KemTiffDoc; /* a TIFF document handle (TiffDoc) */
typedef KemHandle KemTiffPage;/* an open TIFF page (TiffPage) */
typedef KemHandle KemDriverEnv;     /* a driver environment (DriverEnv) */
typedef KemHandle KemImageFile;     /* an image-file handle (ImageFileHandle) */
typedef KemHandle KemImageFilePage; /* an open image-file page (ImageFilePage) */

/* ------------------------------------------------------------------------ */
/* Tag objects                                                              */
/* ------------------------------------------------------------------------ */

/* Type codes of tag values: the TIFF field types BYTE to RATIONAL and
 * TAGORLIST, whose elements are handles of further tags or lists. The names
 * carry a KEMT_ prefix because BYTE, SHORT and LONG are common type names. */
#define KEMT_NOTUSED   0u /* "not used": opaque one-byte elements */
#define KEMT_BYTE      1u
#define KEMT_ASCII     2u
#define KEMT_SHORT     3u
#define KEMT_LONG      4u
#define KEMT_RATIONAL  5u
#define KEMT_TAGORLIST 6u
/* The 8-byte integers of BigTIFF files: unsigned, signed, and directory offset.
 * Element 0 is held as its low word (value0, KemtTagGetOneLong) and high word
 * (value1). Read as a narrower type an element gives its low bits. */
#define KEMT_LONG8     16u
#define KEMT_SLONG8    17u
#define KEMT_IFD8      18u

/* Tag flags. Bits other than these are stored and returned unchanged. */
#define TAG_WRITE    1u /* the tag belongs in the file directory when a page is written */
#define TAG_FROMFILE 2u /* the tag was read from a file */
#define TAG_CHANGED  4u /* the value was set */
#define TAG_DEFERRED 8u /* the value was left in the file; the one-long value is its offset */

/* A tag's value holds count elements: element 0 lives in the tag itself, the
 * rest in a value block. ASCII values are one zero-terminated string, count
 * including the zero. Type codes above 6 other than 16 to 18 have no element size: such a tag is
 * kept with its number, count and one-long value, delivers and stores only
 * element 0's value words (nothing for code 0 and those above 6), and its further
 * elements are never read or written. */

/* New tag with count 1, value 0, the given flags; 0 when memory is exhausted. */
KEMTIFFN_EXPORT KemtTag KEMAPI KemtTagNew(uint32_t tagNumber, uint32_t type, uint32_t flags);
/* Releases the tag and its value blocks (not the objects a TAGORLIST names); returns tag.
 * A tag in a list is the list's: refused, returning (KemtTag)ERR_OUT_OF_RANGE. */
KEMTIFFN_EXPORT KemtTag KEMAPI KemtTagFree(KemtTag tag);
/* Copies the current value into the saved copy (snapshot). */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSave(KemtTag tag);
/* Copies the saved copy back into the current value, then drops the saved block. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagRestore(KemtTag tag);
/* Drops the saved copy's block, keeping the current value. Returns 0. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagFlush(KemtTag tag);
/* Copies both value records of source into destination, keeping destination's TAG_WRITE bit. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagCopy(KemtTag destination, KemtTag source);
/* Reads the tag number. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetTag(KemtTag tag, uint32_t *tagNumber);
/* Reads the type code. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetType(KemtTag tag, uint32_t *type);
/* Reads the flags word. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetFlags(KemtTag tag, uint32_t *flags);
/* Reads the element count. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetCount(KemtTag tag, uint32_t *count);
/* Reads elements first..first+count-1 converted to type into buffer (window-limited:
 * a window reaching past the value is cut to the elements it holds from first on, the
 * rest of buffer is left alone; only a first at or past the count fails,
 * ERR_OUT_OF_RANGE). A RATIONAL read as SHORT or LONG gives its numerator; a LONG
 * value read as RATIONAL from element 0 gives numerator-denominator pairs. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetData(KemtTag tag, uint32_t first, uint32_t type,
                                              uint32_t count, void *buffer);
/* Reads the first value word, whatever the type. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagGetOneLong(KemtTag tag, uint32_t *value);
/* Replaces the whole flags word. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetFlags(KemtTag tag, uint32_t flags);
/* Sets the element count, keeping the elements that remain and zeroing new ones. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetCount(KemtTag tag, uint32_t count);
/* Stores count elements of type from data at first.., converting to the tag's type; the
 * value grows to hold them and the tag gets TAG_CHANGED. ASCII replaces the whole string,
 * and an ASCII count of 0 means "measure the string" (its length plus the zero). */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetData(KemtTag tag, uint32_t first, uint32_t type,
                                              uint32_t count, const void *data);
/* Sets the first value word and TAG_CHANGED; type and count stay. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagSetOneLong(KemtTag tag, uint32_t value);
/* 0 for a tag, 1 for a list, -1 for anything else (including 0 and stale handles). */
KEMTIFFN_EXPORT int32_t KEMAPI KemtGetId(KemtObject object);
/* Releases a tag or list together with every object nested in TAGORLIST values. Returns 0.
 * A listed tag, or a list a TiffDoc or page holds: ERR_OUT_OF_RANGE, nothing released;
 * nested objects that a list, TiffDoc or page holds are left to their holder. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagOrListFree(KemtObject object);

/* ------------------------------------------------------------------------ */
/* Tag lists: tags in ascending (unsigned) tag-number order, one per number. */
/* ------------------------------------------------------------------------ */

/* Makes an empty list; *list is written only on success. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtListCreate(KemtList *list);
/* Releases the list and its tags (not objects their TAGORLIST values name). Returns 0.
 * A list a TiffDoc or page holds (KemTiffDocTags, KemTiffPageTags): ERR_OUT_OF_RANGE. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtListDestroy(KemtList list);
/* The tag with that number, or 0. */
KEMTIFFN_EXPORT KemtTag KEMAPI KemtListFind(KemtList list, uint32_t tagNumber);
/* Inserts tag in order; a listed tag of the same number is removed and released.
 * The list owns the tag afterwards. Inserting a tag of this list returns 0 and
 * changes nothing; a tag of another list: ERR_OUT_OF_RANGE, nothing changed. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtListInsert(KemtList list, KemtTag tag);
/* Takes the tag with that number out of the list; the caller owns it again and must
 * release it: find it first (KemtListFind), since this returns a status, not the tag. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtListRemove(KemtList list, uint32_t tagNumber);
/* Number of tags (0 for a null list). */
KEMTIFFN_EXPORT int32_t KEMAPI KemtListSize(KemtList list);
/* Tag at position 0..size-1 in tag-number order; 0 outside that range. */
KEMTIFFN_EXPORT KemtTag KEMAPI KemtListIndex(KemtList list, int32_t position);
/* One tag of a list as the KemtTag... getters read it. */
typedef struct KemtTagEntry {
  KemtTag tag;     /* its handle */
  uint32_t number; /* KemtTagGetTag */
  uint32_t type;   /* KemtTagGetType */
  uint32_t count;  /* KemtTagGetCount */
  uint32_t flags;  /* KemtTagGetFlags */
  uint32_t value0; /* KemtTagGetOneLong: the first value word (a deferred value's offset) */
  uint32_t value1; /* the second value word: a RATIONAL's first denominator */
} KemtTagEntry;
/* Fills entries[0..] with the first min(size, capacity) tags in tag-number
 * order and returns the list's size (0 for a null list). A negative capacity, or a
 * null entries with a positive one: ERR_OUT_OF_RANGE, nothing filled. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtListEntries(KemtList list, KemtTagEntry *entries,
                                               int32_t capacity);

/* ------------------------------------------------------------------------ */
/* Byte strings and printing                                                */
/* ------------------------------------------------------------------------ */

/* Writes object (and everything nested) as a byte string into buffer. Refuses
 * tag numbers, types and counts above 65535 (ERR_OUT_OF_RANGE), deferred
 * values (ERR_ACCESS) and TAGORLIST elements naming nothing (ERR_NO_TAG). */
KEMTIFFN_EXPORT int32_t KEMAPI KemtToStr(KemtObject object, void *buffer, uint16_t size,
                                         uint16_t *length);
/* Builds new objects from a complete byte string; *length = bytes consumed.
 * On failure *object is 0 and nothing built is left behind. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtFromStr(const void *string, KemtObject *object,
                                           uint16_t *length);
/* Prints object as indented lines (depth 0 to 10) to the print sink. Returns 0. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtPrint(KemtObject object, int32_t depth);

/* Where KemtPrint lines go. Each call receives one whole line
 * (ending in '\n'). A null sink restores the default: standard error. */
typedef void(KEMAPI *KemtPrintSink)(const char *line, void *context);
KEMTIFFN_EXPORT void KEMAPI KemtSetPrintSink(KemtPrintSink sink, void *context);

/* The ERR_... name of a status ("ERR_NO_MEMORY"), "OK" for 0, or
 * null for a value that is no status of this library. */
KEMTIFFN_EXPORT const char *KEMAPI KemtStatusName(int32_t status);
/* A short English meaning of a status, or null as above. */
KEMTIFFN_EXPORT const char *KEMAPI KemtStatusText(int32_t status);

/* ------------------------------------------------------------------------ */
/* File functions                                                           */
/* ------------------------------------------------------------------------ */

/* A file number is a non-negative 32-bit value naming an open file. Create and
 * Open return a file number or a negative status. u1, u2, u3 are caller values
 * passed through unchanged (the TIFF driver passes OpenParamTag,
 * CreatorCodeTag and BaseLocationTag); the default Open reads u3 as the handle
 * of an ASCII tag holding a base location (0: none). */
typedef int32_t(KEMAPI *KemFileCreateFn)(const char *name, uint32_t u1, uint32_t u2,
                                         uint32_t u3, uint32_t attributes);
typedef int32_t(KEMAPI *KemFileDeleteFn)(const char *name, uint32_t u);
typedef int32_t(KEMAPI *KemFileOpenFn)(const char *name, uint32_t u1, uint32_t u2,
                                       uint32_t base, uint32_t mode);
typedef int32_t(KEMAPI *KemFileCloseFn)(int32_t file);
typedef int32_t(KEMAPI *KemFileWriteFn)(int32_t file, const void *data, uint32_t length);
typedef int32_t(KEMAPI *KemFileReadFn)(int32_t file, void *buffer, uint32_t length);
typedef int32_t(KEMAPI *KemFileSeekFn)(int32_t file, int32_t offset, int32_t origin);
/* Makes the bytes written to the file durable (the default calls
 * fdatasync); 0, or a negative status. */
typedef int32_t(KEMAPI *KemFileFlushFn)(int32_t file);

/* The file-function table. Hosts may build their own and install it. */
typedef struct IOFns {
  uint32_t stamp;          /* the defaults set the low 16 bits to 2; never read */
  KemFileCreateFn Create;
  KemFileDeleteFn Delete;
  KemFileOpenFn Open;
  KemFileCloseFn Close;
  KemFileWriteFn Write;
  KemFileReadFn Read;
  KemFileSeekFn Seek;
  /* The ninth word: the defaults fill it; it is called only for a document
   * whose DurableWritesTag is set, and a null Flush is then skipped, so a
   * table built with this word zeroed works unchanged. A host table for
   * such a document fills it or leaves it null. */
  KemFileFlushFn Flush;
} IOFns;

/* 64-bit file positions. Seek64 moves the file to offset from origin (0: the
 * start, 1: the position, 2: the end) and stores the position reached in
 * *position (a null position is allowed); 0, or a negative status. */
typedef int32_t(KEMAPI *KemFileSeek64Fn)(int32_t file, int64_t offset, int32_t origin,
                                         int64_t *position);

/* The file-function table with 64-bit positions. size is sizeof(IOFns64) (a
 * smaller size is refused with ERR_OUT_OF_RANGE, a larger one is read as this
 * table). While Seek64 is set the document moves its file only through it
 * and reaches every position a file can have; fns.Seek is then never called
 * and may be null. A null Seek64 stands for a 32-bit table: fns.Seek moves
 * the file, which then ends at 2^31 - 1 for the document. */
typedef struct IOFns64 {
  uint32_t size;
  IOFns fns;
  KemFileSeek64Fn Seek64;
} IOFns64;

/* Create attributes. */
#define FILE_ATTR_READONLY  0x0001u /* read-only file, opened for reading only */
#define FILE_ATTR_HIDDEN    0x0002u
#define FILE_ATTR_SYSTEM    0x0004u
#define FILE_CREATE_NEW     0x8000u /* fail when the file exists; else truncate */

/* Open mode: access in bits 0-1, share mode in bits 4-7. */
#define FILE_ACCESS_READ       0x00u
#define FILE_ACCESS_WRITE      0x01u
#define FILE_ACCESS_READWRITE  0x02u
#define FILE_SHARE_NONE        0x10u
#define FILE_SHARE_READWRITE   0x00u
/* <windows.h> defines FILE_SHARE_READ and FILE_SHARE_WRITE too, with the values
 * CreateFile takes: when it came first they stay the SDK's, and the share bits
 * of an Open mode are then written with the KEMT_ names (see the opening
 * comment). */
#define KEM_FILE_SHARE_READ   0x20u
#define KEM_FILE_SHARE_WRITE  0x30u
#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ        KEM_FILE_SHARE_READ
#endif
#ifndef FILE_SHARE_WRITE
#define FILE_SHARE_WRITE       KEM_FILE_SHARE_WRITE
#endif

/* ------------------------------------------------------------------------ */
/* Settings tags and named constants of the TIFF driver                     */
/* ------------------------------------------------------------------------ */

enum {
  OpenParamTag = 1665,       /* LONG, passed to Open and Create */
  PageOffsetsTag = 2306,     /* LONG, directory offset of each page (element 0: header) */
  PageEntryCountsTag = 2307, /* SHORT, entry count of each page's directory */
  ByteOrderTag = 2308,       /* SHORT, 0x4949 "II" or 0x4D4D "MM" */
  VersionTag = 2309,         /* SHORT, header version (42) */
  LoadLimitTag = 2310,       /* LONG, largest value loaded eagerly at page open; a page
                                loads at most 64 times this in all (strip and tile
                                arrays aside), the rest stays deferred */
  FormatIdTag = 2311,        /* LONG, 0x30000 TIFF or 0x110000 Plexus TIFF */
  OpenModeTag = 2314,        /* LONG, access and share bits plus OPENMODE_... */
  CreatorCodeTag = 2323,     /* LONG, passed to Open and Create */
  BaseLocationTag = 2324,    /* LONG, passed to Open and Create */
  EnvironmentTag = 2328,     /* LONG, the image-file handle's environment */
  DriverChoiceTag = 2329,    /* LONG, nonzero: the TIFF driver declines */
  /* Absent by default (off): nonzero makes page close, move and
   * delete flush the file (IOFns Flush) before the link write that publishes
   * their work and after it, so that a crash or power loss never leaves a
   * link to data that did not reach the disk. */
  DurableWritesTag = 2330,   /* LONG, nonzero: flush before and after each link write */
  /* Absent by default (off): nonzero makes page close change only
   * what the host changed. Closing a read page the host did not change writes
   * nothing; closing a changed one keeps every entry read that the host did not
   * change or remove exactly as read (type, count, value; tags that close
   * otherwise leaves out included). Off, a read-write document's close
   * rewrites a read page in its normal form (tags left out, entries sorted). */
  KeepAsReadTag = 2331,      /* LONG, nonzero: a rewrite changes only what the host changed */
  /* Absent by default (off): nonzero makes the open of a BigTIFF file
   * (version 43) fail with ERR_WRONG_FORMAT, for hosts that handle classic
   * files only. Otherwise a BigTIFF file opens, and VersionTag reads 43. */
  ClassicOnlyTag = 2332,     /* LONG, nonzero: BigTIFF files are declined */
  FileNameTag = 4104         /* ASCII, document name or URL */
};

/* TIFF tag numbers, the TIFF 6.0 baseline and extension tags and
 * well-known tags of its supplements and of other standards (Exif, GPS, ICC,
 * XMP, IPTC, Photoshop, GeoTIFF), each named as KemtTagName names it plus
 * "Tag", with the field types TIFF 6.0 gives it. */
enum {
  NewSubfileTypeTag = 254,              /* LONG, bit 0 reduced image, 1 page, 2 mask */
  SubfileTypeTag = 255,                 /* SHORT, the older form of NewSubfileType */
  ImageWidthTag = 256,                  /* SHORT or LONG, pixels per row */
  ImageLengthTag = 257,                 /* SHORT or LONG, rows */
  BitsPerSampleTag = 258,               /* SHORT, one per sample */
  CompressionTag = 259,                 /* SHORT, 1 none, 4 T.6, 5 LZW, 6 old JPEG, ... */
  PhotometricInterpretationTag = 262,   /* SHORT, 0 WhiteIsZero, 2 RGB, 3 palette, ... */
  ThreshholdingTag = 263,               /* SHORT (TIFF 6.0 spells it so) */
  CellWidthTag = 264,                   /* SHORT */
  CellLengthTag = 265,                  /* SHORT */
  FillOrderTag = 266,                   /* SHORT, 1 most significant bit first, 2 least */
  DocumentNameTag = 269,                /* ASCII */
  ImageDescriptionTag = 270,            /* ASCII */
  MakeTag = 271,                        /* ASCII, scanner or camera maker */
  ModelTag = 272,                       /* ASCII */
  StripOffsetsTag = 273,                /* SHORT or LONG, file offset of each strip */
  OrientationTag = 274,                 /* SHORT, 1 to 8 */
  SamplesPerPixelTag = 277,             /* SHORT */
  RowsPerStripTag = 278,                /* SHORT or LONG */
  StripByteCountsTag = 279,             /* SHORT or LONG, bytes of each strip */
  MinSampleValueTag = 280,              /* SHORT */
  MaxSampleValueTag = 281,              /* SHORT */
  XResolutionTag = 282,                 /* RATIONAL, pixels per ResolutionUnit */
  YResolutionTag = 283,                 /* RATIONAL */
  PlanarConfigurationTag = 284,         /* SHORT, 1 contiguous, 2 planes */
  PageNameTag = 285,                    /* ASCII */
  XPositionTag = 286,                   /* RATIONAL */
  YPositionTag = 287,                   /* RATIONAL */
  FreeOffsetsTag = 288,                 /* LONG */
  FreeByteCountsTag = 289,              /* LONG */
  GrayResponseUnitTag = 290,            /* SHORT */
  GrayResponseCurveTag = 291,           /* SHORT */
  T4OptionsTag = 292,                   /* LONG */
  T6OptionsTag = 293,                   /* LONG */
  ResolutionUnitTag = 296,              /* SHORT, 1 none, 2 inch, 3 centimetre */
  PageNumberTag = 297,                  /* SHORT, page and pages */
  TransferFunctionTag = 301,            /* SHORT */
  SoftwareTag = 305,                    /* ASCII */
  DateTimeTag = 306,                    /* ASCII, "YYYY:MM:DD HH:MM:SS" */
  ArtistTag = 315,                      /* ASCII */
  HostComputerTag = 316,                /* ASCII */
  PredictorTag = 317,                   /* SHORT, 1 none, 2 horizontal differencing */
  WhitePointTag = 318,                  /* RATIONAL */
  PrimaryChromaticitiesTag = 319,       /* RATIONAL */
  ColorMapTag = 320,                    /* SHORT, 3 * 2^BitsPerSample */
  HalftoneHintsTag = 321,               /* SHORT */
  TileWidthTag = 322,                   /* SHORT or LONG */
  TileLengthTag = 323,                  /* SHORT or LONG */
  TileOffsetsTag = 324,                 /* LONG, file offset of each tile */
  TileByteCountsTag = 325,              /* SHORT or LONG, bytes of each tile */
  BadFaxLinesTag = 326,                 /* SHORT or LONG (TIFF-F) */
  CleanFaxDataTag = 327,                /* SHORT, 0 clean, 1 regenerated, 2 unregenerated */
  ConsecutiveBadFaxLinesTag = 328,      /* SHORT or LONG (TIFF-F) */
  SubIFDsTag = 330,                     /* LONG or IFD, offsets of child directories */
  InkSetTag = 332,                      /* SHORT */
  InkNamesTag = 333,                    /* ASCII */
  NumberOfInksTag = 334,                /* SHORT */
  DotRangeTag = 336,                    /* BYTE or SHORT */
  TargetPrinterTag = 337,               /* ASCII */
  ExtraSamplesTag = 338,                /* SHORT */
  SampleFormatTag = 339,                /* SHORT, 1 unsigned, 2 signed, 3 float */
  SMinSampleValueTag = 340,             /* any */
  SMaxSampleValueTag = 341,             /* any */
  TransferRangeTag = 342,               /* SHORT */
  ClipPathTag = 343,                    /* BYTE, a clipping path (TIFF supplement 1) */
  XClipPathUnitsTag = 344,              /* LONG */
  YClipPathUnitsTag = 345,              /* LONG */
  IndexedTag = 346,                     /* SHORT, 0 not indexed, 1 indexed */
  JPEGTablesTag = 347,                  /* UNDEFINED, shared JPEG tables (TIFF TN 2) */
  OPIProxyTag = 351,                    /* SHORT, 0 no, 1 the page is a proxy (OPI) */
  JPEGProcTag = 512,                    /* SHORT, 1 baseline, 14 lossless (old-style JPEG) */
  JPEGInterchangeFormatTag = 513,       /* LONG, offset of the JPEG interchange stream */
  JPEGInterchangeFormatLengthTag = 514, /* LONG */
  JPEGRestartIntervalTag = 515,         /* SHORT */
  JPEGLosslessPredictorsTag = 517,      /* SHORT */
  JPEGPointTransformsTag = 518,         /* SHORT */
  JPEGQTablesTag = 519,                 /* LONG, offset of each component's quantisation table */
  JPEGDCTablesTag = 520,                /* LONG, offset of each component's DC Huffman table */
  JPEGACTablesTag = 521,                /* LONG, offset of each component's AC Huffman table */
  YCbCrCoefficientsTag = 529,           /* RATIONAL */
  YCbCrSubSamplingTag = 530,            /* SHORT, horizontal and vertical */
  YCbCrPositioningTag = 531,            /* SHORT */
  ReferenceBlackWhiteTag = 532,         /* RATIONAL */
  XMLPacketTag = 700,                   /* BYTE, XMP metadata */
  ImageIDTag = 32781,                   /* ASCII (OPI) */
  ImageDepthTag = 32997,                /* SHORT or LONG, planes of a volumetric page */
  TileDepthTag = 32998,                 /* SHORT or LONG, planes of a volumetric tile */
  CopyrightTag = 33432,                 /* ASCII */
  ExposureTimeTag = 33434,              /* RATIONAL, seconds (Exif) */
  FNumberTag = 33437,                   /* RATIONAL (Exif) */
  ModelPixelScaleTag = 33550,           /* DOUBLE (GeoTIFF) */
  IPTCNAATag = 33723,                   /* LONG or UNDEFINED, IPTC metadata */
  ModelTiepointTag = 33922,             /* DOUBLE (GeoTIFF) */
  ModelTransformationTag = 34264,       /* DOUBLE (GeoTIFF) */
  PhotoshopTag = 34377,                 /* BYTE, Photoshop image resources */
  ExifIFDTag = 34665,                   /* LONG or IFD, offset of the Exif directory */
  ICCProfileTag = 34675,                /* UNDEFINED, ICC colour profile */
  GeoKeyDirectoryTag = 34735,           /* SHORT (GeoTIFF) */
  GeoDoubleParamsTag = 34736,           /* DOUBLE (GeoTIFF) */
  GeoAsciiParamsTag = 34737,            /* ASCII (GeoTIFF) */
  ExposureProgramTag = 34850,           /* SHORT (Exif) */
  GPSIFDTag = 34853,                    /* LONG or IFD, offset of the GPS directory */
  ISOSpeedRatingsTag = 34855,           /* SHORT (Exif) */
  ExifVersionTag = 36864,               /* UNDEFINED, 4 bytes (Exif) */
  DateTimeOriginalTag = 36867,          /* ASCII (Exif) */
  DateTimeDigitizedTag = 36868,         /* ASCII (Exif) */
  ComponentsConfigurationTag = 37121,   /* UNDEFINED, 4 bytes (Exif) */
  ShutterSpeedValueTag = 37377,         /* SRATIONAL (Exif) */
  ApertureValueTag = 37378,             /* RATIONAL (Exif) */
  ExposureBiasValueTag = 37380,         /* SRATIONAL (Exif) */
  MeteringModeTag = 37383,              /* SHORT (Exif) */
  FlashTag = 37385,                     /* SHORT (Exif) */
  FocalLengthTag = 37386,               /* RATIONAL (Exif) */
  MakerNoteTag = 37500,                 /* UNDEFINED, the maker's own (Exif) */
  UserCommentTag = 37510,               /* UNDEFINED, a character code and text (Exif) */
  ImageSourceDataTag = 37724,           /* UNDEFINED, Photoshop layers */
  FlashpixVersionTag = 40960,           /* UNDEFINED, 4 bytes (Exif) */
  ColorSpaceTag = 40961,                /* SHORT (Exif) */
  PixelXDimensionTag = 40962,           /* SHORT or LONG (Exif) */
  PixelYDimensionTag = 40963,           /* SHORT or LONG (Exif) */
  InteroperabilityIFDTag = 40965,       /* LONG or IFD, Exif interoperability directory */
  ExposureModeTag = 41986,              /* SHORT (Exif) */
  WhiteBalanceTag = 41987,              /* SHORT (Exif) */
  ImageUniqueIDTag = 42016,             /* ASCII (Exif) */
  LensMakeTag = 42035,                  /* ASCII (Exif) */
  LensModelTag = 42036,                 /* ASCII (Exif) */
  GDALMetadataTag = 42112,              /* ASCII (GDAL) */
  GDALNoDataTag = 42113,                /* ASCII (GDAL) */
  DNGVersionTag = 50706                 /* BYTE (DNG) */
};

/* The name of a tag number in the list above ("ImageWidth" for 256),
 * or null for a number without one. The string is static. */
KEMTIFFN_EXPORT const char *KEMAPI KemtTagName(uint32_t tag);

/* What the library knows about each tag of the list above, for
 * tools that check or edit pages. One table serves KemtTagName, KemtTagInfo
 * and KemtTagInfoAt, so a name and its facts never disagree. */
#define KEMT_FACT_TYPE(t)       (1u << (t)) /* the bit of TIFF field type t in types */
#define KEMT_FACT_BASELINE      0x1u   /* a TIFF 6.0 baseline tag */
#define KEMT_FACT_EXTENSION     0x2u   /* a TIFF 6.0 extension tag */
#define KEMT_FACT_REQUIRED      0x4u   /* every page needs it (no default value) */
#define KEMT_FACT_STRIPS        0x8u   /* needed by a page stored in strips */
#define KEMT_FACT_TILES         0x10u  /* needed by a page stored in tiles */
#define KEMT_FACT_LOCATES_DATA  0x20u  /* its values are offsets or sizes of other bytes */
#define KEMT_FACT_SUBDIRECTORY  0x40u  /* its values are offsets of further directories */
#define KEMT_FACT_PER_SAMPLE    0x80u  /* one value per sample: count is SamplesPerPixel */
#define KEMT_FACT_PER_STRIP     0x100u /* one value per strip or tile (per plane when planar) */
#define KEMT_FACT_PER_LEVEL     0x200u /* count is a multiple (1 or 3) of 2^BitsPerSample */
#define KEMT_FACT_ENUMERATED    0x400u /* every value is one of values[] */
#define KEMT_FACT_BITS          0x800u /* every value is a sum of distinct values[] (bits) */
#define KEMT_FACT_DEFAULT       0x1000u /* an absent tag reads as defaultValue */
typedef struct KemtTagFacts {
  uint32_t tag;           /* tag number */
  const char *name;       /* the name KemtTagName gives */
  uint32_t types;         /* KEMT_FACT_TYPE(t) for each TIFF field type t it may take */
  uint32_t minCount;      /* fewest values (0: any) */
  uint32_t maxCount;      /* most values (0: no limit) */
  uint32_t flags;         /* KEMT_FACT_... bits */
  uint32_t valueCount;    /* entries in values (ENUMERATED and BITS tags; else 0) */
  const uint32_t *values; /* the allowed values, or the defined bits; null when none */
  uint32_t defaultValue;  /* the value of an absent tag (KEMT_FACT_DEFAULT) */
} KemtTagFacts;
/* Fills *facts for a tag number: 0, or ERR_NO_TAG for a number without a name
 * (facts is then cleared). facts may be null to ask only whether it is known. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagInfo(uint32_t tag, KemtTagFacts *facts);
/* The facts of entry index 0..n-1 of the table, in tag number order: 0, or
 * ERR_OUT_OF_RANGE past the last entry. */
KEMTIFFN_EXPORT int32_t KEMAPI KemtTagInfoAt(uint32_t index, KemtTagFacts *facts);

#define OPENMODE_CREATE 0x10000u /* create the file when it cannot be opened */
#define OPENMODE_NEW    0x20000u /* do not try to open an existing file */

#define FORMAT_TIFF        0x30000u
#define FORMAT_PLEXUS_TIFF 0x110000u

/* Page open modes: the low three bits choose, MODE_RAW qualifies MODE_READ. */
#define MODE_READ    0u /* read an existing page; close rewrites changed tags */
#define MODE_INSERT  1u /* new page before the given page; past the last: append */
#define MODE_REPLACE 2u /* new page in place of the given page */
#define MODE_RAW     8u /* with MODE_READ: no corrections, defaults or data check
                           * (the Orientation mapping still happens) */
#define MODE_JPEG_STANDALONE 16u /* with MODE_READ: each strip or tile of a JPEG page
                                  * (Compression 7) is read as a standalone JPEG stream,
                                  * the page's JPEGTables merged in front of its markers */

/* ------------------------------------------------------------------------ */
/* The TIFF driver                                                          */
/* ------------------------------------------------------------------------ */

/* A null or stale TiffDoc or page handle is answered with ERR_BAD_HANDLE (the
 * byte-count functions return -1). Operations that fail record their status
 * as the document's last status, which KemTiffError returns; KemTiffPageRead
 * and KemTiffPageWrite return -1 and leave the reason there. */

/* Makes a TiffDoc with its own settings list of eleven settings tags, with their
 * defaults: FileNameTag "" (set it), OpenModeTag 0x10002 (OPENMODE_CREATE |
 * FILE_ACCESS_READWRITE), FormatIdTag 0x30000, CreatorCodeTag 0x4B454D56 ("KEMV"),
 * BaseLocationTag 0, OpenParamTag 0, ByteOrderTag 0x4949 ("II"), VersionTag 42,
 * LoadLimitTag 16384, and the page directory PageOffsetsTag and PageEntryCountsTag
 * (element 0 only). ByteOrderTag and VersionTag are used when a file is created. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffNew(KemTiffDoc *doc);
/* Closes any open document (and its pages) and releases the TiffDoc. Returns 0. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffFree(KemTiffDoc doc);
/* The last failure status recorded on the document. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffError(KemTiffDoc doc);
/* Installs the document's file functions with 64-bit positions (see IOFns64;
 * the defaults are such a table). Set before KemTiffDocOpen; a table set on
 * an open document serves its next open. A 32-bit table (KemIFSetup's
 * SetIOFns slot) leaves Seek64 null. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSetIOFns64(KemTiffDoc doc, const IOFns64 *fns);
/* The document's file functions; Seek64 is null where they are a 32-bit table. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffGetIOFns64(KemTiffDoc doc, IOFns64 *fns);
/* Opens (or creates, per OpenModeTag) the document named by FileNameTag. A
 * TiffDoc serves one document: a second open is refused with ERR_OPEN.
 * The default open mode creates a file that cannot be opened: a mistyped name opens
 * a new, empty document of 0 pages (and leaves an 8-byte file behind). To read only
 * existing files set OpenModeTag to FILE_ACCESS_READ (0): that also keeps every page
 * close from writing (see KemTiffPageClose). A BigTIFF file gives ERR_WRONG_FORMAT. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocOpen(KemTiffDoc doc);
/* Closes every open page, then the file. Returns 0. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocClose(KemTiffDoc doc);
/* The settings tag list of the document (not a status); the TiffDoc holds it until KemTiffFree. */
KEMTIFFN_EXPORT KemtList KEMAPI KemTiffDocTags(KemTiffDoc doc);
/* Walks the whole chain: number of pages, or a negative status. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageCount(KemTiffDoc doc);
/* Walks as far as page; returns pages known; *endFlag (may be null) = 1 when final. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageCheck(KemTiffDoc doc, int32_t page, int32_t *endFlag);
/* Moves pages first..last in front of page destination (page count + 1: to the end).
 * Only the chain's link fields are rewritten; refused with ERR_ACCESS while pages are open
 * or a link run is pending. A failed write puts back the links already written
 * (ERR_NOT_RESTORED when it cannot).
 * The writes (three, or five) come in an order after each of which every page
 * is still on the chain for a walk that stops at a repeated directory, as page count
 * does; the moved chain ends in 0. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageMove(KemTiffDoc doc, int32_t first, int32_t last,
                                                  int32_t destination);
/* Unlinks pages first..last from the chain (one link write); nothing is removed from
 * the file. Refused with ERR_ACCESS while pages are open or a link run is pending. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocPageDelete(KemTiffDoc doc, int32_t first, int32_t last);

/* Opens page index in mode (MODE_...); *page is written only on success. Page
 * numbers below 1 and modes whose low three bits are 3 to 7: ERR_OUT_OF_RANGE.
 * Inside an open page Orientation holds a page value, mapped from the file value
 * 1..8 as 1 5 3 7 6 4 8 2 (and back at close as 1 8 3 6 2 5 4 7); see
 * docs/tiff-pages-read.md. Corrections made at open without MODE_RAW to tags of the file
 * (RowsPerStrip cut to ImageLength, the first strip byte count cut at the end of the
 * file) are written back when the page's directory is rewritten; tags they add (a
 * derived ImageLength, BitsPerSample 1) have flags 0 and are never written. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageOpen(KemTiffDoc doc, KemTiffPage *page, int32_t index,
                                               uint32_t mode);
/* Restarts reading (or the strip count of writing) from the first strip. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageReset(KemTiffPage page);
/* Opens a sub-directory of a read page (SubIFDs 330, ExifIFD 34665, GPSIFD 34853,
 * InteroperabilityIFD 40965, or any entry of type LONG, IFD 13 or IFD8 18 whose values
 * are directory offsets) as a page of its own: its tags, and its strips and tiles read
 * with KemTiffPageRead as a page's. index 0 .. count - 1 names the pointer tag's values
 * in order; higher indexes follow the next-directory chain of the last of them
 * (index count is the directory the last one leads to, and so on). mode is MODE_READ,
 * with MODE_RAW or not; Exif, GPS and Interoperability directories are always read
 * as with MODE_RAW (they hold no image). A sub-page is a page like another for the
 * rest of the API (KemTiffPageTags, KemTiffPageGetData, KemTiffSubPageOpen on it for
 * a nested directory, KemTiffPageClose) but read only: its close writes nothing and
 * returns ERR_ACCESS when its tags were changed. A page being written: ERR_ACCESS.
 * No such pointer tag: ERR_NO_TAG; index past the last: ERR_OUT_OF_RANGE. A directory
 * that lies outside the file or past its end, or that was met before (the page itself
 * or one above it, a page of the chain, an earlier value), or nesting deeper than 8,
 * or more than 65536 directories behind one tag: ERR_WRONG_FORMAT. A chain that leads
 * out of the file or back to a directory met before ends there. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSubPageOpen(KemTiffPage page, KemTiffPage *sub,
                                                  uint32_t pointerTag, int32_t index,
                                                  uint32_t mode);
/* A new sub-directory below a page being written (MODE_INSERT or MODE_REPLACE, or a
 * sub-page made so): *sub is a page being written whose tags the host sets and, for an
 * image (a pyramid level: SubIFDs 330, or any tag but the three below), whose strips it
 * writes with KemTiffPageWrite; it starts with the tags of a new page. Exif (34665),
 * GPS (34853) and Interoperability (40965) directories hold no image: they start with
 * no tags and are written as the host's tags stand. Closing the sub-page writes its
 * directory behind the end of the file, leading nowhere yet, and appends its offset to
 * the page's pointerTag (LONG; one value per sub-page, in the order of their closes);
 * the page's close writes that tag and links the page, the one write that makes them
 * part of the file, so a failure anywhere before leaves them reached by nothing. A
 * sub-page whose making or close fails makes its page fail too: the page's close links
 * nothing and returns that status (as after a failed data write). Close sub-pages before
 * their page: closed after it, a sub-page returns ERR_ACCESS. A page
 * being read: ERR_ACCESS; pointerTag 0 or above 65535, or nesting deeper than 8:
 * ERR_OUT_OF_RANGE. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSubPageNew(KemTiffPage page, KemTiffPage *sub,
                                                 uint32_t pointerTag);
/* The number of directories KemTiffSubPageOpen reaches through pointerTag (0 when the
 * page has no such tag), or its failure. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffSubPageCount(KemTiffPage page, uint32_t pointerTag,
                                                   int32_t *count);

/* The page's tag list (not a status); the page holds it until it is closed. */
KEMTIFFN_EXPORT KemtList KEMAPI KemTiffPageTags(KemTiffPage page);
/* Reads up to length bytes of image data as stored: count, 0 at each strip boundary
 * (two 0 results at a tile boundary), -1 at the end or on failure, the reason in
 * KemTiffError (ERR_END_OF_DATA at the end). Old-style JPEG pages come out as one JPEG
 * stream, standalone when the page has JPEGInterchangeFormat; a page with
 * only its tables (JPEGQTables, JPEGDCTables, JPEGACTables) gets a header made from
 * them and its tags, except with MODE_RAW (docs/tiff-pages-read.md). A page opened for
 * writing: -1, ERR_ACCESS. The loop:
 *   for (;;) { n = KemTiffPageRead(page, buf, size);
 *              if (n > 0) take n bytes; else if (n == 0) next strip; else break; }
 *   if (KemTiffError(doc) != ERR_END_OF_DATA) the read failed; */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageRead(KemTiffPage page, void *buffer, int32_t length);
/* Reads a tag's value like KemtTagGetData; a deferred value (TAG_DEFERRED) is
 * read from the file as raw bytes: first is a byte offset, count a byte count, and
 * the bytes arrive in the file's byte order (ByteOrderTag), not converted. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageGetData(KemTiffPage page, KemtTag tag, uint32_t first,
                                                  uint32_t type, uint32_t count, void *buffer);
/* Appends image data to the current strip; length 0 ends the strip. Returns
 * length or -1. A page opened for reading: -1, ERR_ACCESS. After a failed seek
 * or write of the data the page is unusable: later writes return -1 and
 * KemTiffPageClose links nothing and returns that failure. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageWrite(KemTiffPage page, const void *buffer,
                                                int32_t length);
/* Completes, writes and links the page as needed, then releases it (whatever the result).
 * A read page of a read-write document may have its directory normalized once (tags
 * such as FillOrder 1 left out, entries in tag order); in a document opened without
 * write access a page the host did not change is only released. New pages in the
 * directory-before-data layout (the default without a profile) carry a 512-byte
 * reserve in front of each strip; see docs/tiff-pages-write.md for the layout.
 * A failure leaves every page linked before, this one included, as it was;
 * ERR_NOT_RESTORED when bytes already written could not be put back. */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageClose(KemTiffPage page);

/* Copies page srcPage (1-based) of src into dst without decoding: the
 * image data passed through unchanged, every directory entry kept with its type,
 * count and bytes (offsets of strips, tiles, JPEG interchange and tables rebased),
 * nothing added. mode is MODE_INSERT (before dstPage; past the last page: append)
 * or MODE_REPLACE (in place of dstPage). Sub-directories (SubIFDs, Exif, GPS,
 * Interoperability, any IFD entry) are copied whole, nested ones too, offsets rebased.
 * *dropped (may be null) receives the KEMT_DROPPED_... bits of sub-directory pointers
 * left out because their directories lie outside the file, loop or exceed the copy's
 * budget (never for a valid file), KEMT_DROPPED_MAKERNOTE for a MakerNote moved whose
 * inner offsets may no longer hold, and
 * KEMT_DROPPED_REPEATED when the source directory repeats a tag number (the
 * later entry is copied, as it is the tag).
 * src and dst may be the same TiffDoc. Refused: a mode other than those two or a
 * page number below 1 (ERR_OUT_OF_RANGE), a dst opened without write access
 * (ERR_ACCESS), documents of different byte orders when the page has more than 8
 * bits per sample or private values laid out in its byte order that are not
 * converted (ImageSourceData 37724; an IJMetadata 50839 not in ImageJ's layout,
 * ImageJ's own being converted), and data offsets whose extent is unknown or whose type is not
 * SHORT or LONG (ERR_NOT_SUPPORTED). A failure links nothing and leaves every page
 * of dst as it was; its status is dst's last status. See docs/tiff-pages-write.md. */
#define KEMT_DROPPED_SUBIFDS 1u /* SubIFDs (330) */
#define KEMT_DROPPED_EXIF    2u /* ExifIFD (34665) */
#define KEMT_DROPPED_GPS     4u /* GPSIFD (34853) */
#define KEMT_DROPPED_OTHER_IFD 8u /* another entry of field type IFD (13) or IFD8 (18) */
#define KEMT_DROPPED_REPEATED 16u /* an entry whose tag number a later entry repeats */
#define KEMT_DROPPED_MAKERNOTE 32u /* MakerNote (37500) copied as bytes whose inner
                                      offsets may no longer hold */
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageCopy(KemTiffDoc src, int32_t srcPage,
                                               KemTiffDoc dst, int32_t dstPage,
                                               uint32_t mode, uint32_t *dropped);

/* A link run makes several new pages appear in the document at once.
 * KEMT_RUN_BEGIN starts it (no page open, ERR_ACCESS when one is pending or the
 * document cannot be written). While it is pending, new pages closed (page close of
 * MODE_INSERT pages, KemTiffPageCopy with MODE_INSERT) must follow one another: the
 * first anywhere, each later one right after the one before; they are written and
 * chained to each other, and the page directory counts them, but the document's
 * chain does not lead to them: a process stopped now leaves the old chain. Any other
 * change of the chain (closing another changed page, move, delete) is refused with
 * ERR_ACCESS. KEMT_RUN_COMMIT links them all with one write, the run's last page
 * leading past `replaced` pages that followed the run (0: none), which leave the
 * chain by the same write; the commit ends the run, and a failed one leaves the
 * chain as it was, as KEMT_RUN_DISCARD does, which writes nothing and forgets the
 * run's pages (their bytes stay in the file, unlinked). Free and close discard a
 * pending run. While a run is pending, the page copy from this document reads no
 * byte at or past the file's end when the run began. */
#define KEMT_RUN_BEGIN   1u
#define KEMT_RUN_COMMIT  2u
#define KEMT_RUN_DISCARD 3u
KEMTIFFN_EXPORT int32_t KEMAPI KemTiffDocLinkRun(KemTiffDoc doc, uint32_t action,
                                                 int32_t replaced);

/* ------------------------------------------------------------------------ */
/* Driver function table                                                    */
/* ------------------------------------------------------------------------ */

struct FormatSelector;

/* The 23 slots every format driver fills; an empty slot is null. */
typedef struct DriverFns {
  int32_t(KEMAPI *New)(KemHandle *doc);                                       /* 0 */
  int32_t(KEMAPI *NewWithSettings)(KemHandle *doc, KemtList settings);       /* 1, required */
  int32_t(KEMAPI *Free)(KemHandle doc);                                      /* 2, required */
  int32_t(KEMAPI *Error)(KemHandle doc);                                     /* 3, required */
  int32_t(KEMAPI *DocOpen)(KemHandle doc);                                   /* 4, required */
  int32_t(KEMAPI *DocClose)(KemHandle doc);                                  /* 5, required */
  KemtList(KEMAPI *DocTags)(KemHandle doc);                                  /* 6 */
  int32_t(KEMAPI *DocPageCount)(KemHandle doc);                              /* 7 */
  int32_t(KEMAPI *DocPageCheck)(KemHandle doc, int32_t page, int32_t *endFlag); /* 8 */
  int32_t(KEMAPI *DocPageMove)(KemHandle doc, int32_t first, int32_t last,
                               int32_t destination);                         /* 9 */
  int32_t(KEMAPI *DocPageDelete)(KemHandle doc, int32_t first, int32_t last); /* 10 */
  int32_t(KEMAPI *PageOpen)(KemHandle doc, KemHandle *page, int32_t index,
                            uint32_t mode);                                  /* 11, required */
  int32_t(KEMAPI *PageReset)(KemHandle page);                                /* 12 */
  int32_t(KEMAPI *PageClose)(KemHandle page);                                /* 13, required */
  KemtList(KEMAPI *PageTags)(KemHandle page);                                /* 14 */
  int32_t(KEMAPI *PageRead)(KemHandle page, void *buffer, int32_t length);   /* 15 */
  int32_t(KEMAPI *PageWrite)(KemHandle page, const void *buffer, int32_t length); /* 16 */
  int32_t(KEMAPI *PageGetData)(KemHandle page, KemtTag tag, uint32_t first, uint32_t type,
                               uint32_t count, void *buffer);                /* 17 */
  int32_t(KEMAPI *GetName)(char *buffer);                                    /* 18, required */
  int32_t(KEMAPI *SetIOFns)(KemHandle doc, const IOFns *fns);                /* 19 */
  int32_t(KEMAPI *GetIOFns)(KemHandle doc, IOFns *fns);                      /* 20 */
  int32_t(KEMAPI *GetFormatCount)(const struct FormatSelector *selector, uint32_t query,
                                  int16_t *count);                           /* 21 */
  int32_t(KEMAPI *GetFormat)(const struct FormatSelector *selector, uint32_t query,
                             int32_t index, char *name, uint32_t *value);    /* 22 */
} DriverFns;

/* A driver library's setup routine, exported as "KemIFSetup". */
typedef int32_t(KEMAPI *DriverSetupFn)(uint32_t *driverId, DriverFns *fns);

/* This library's TIFF driver setup routine: driver id 55, every slot; slots 21 and 22
 * answer from the TIFF catalogue (GetFormatCountProcEx, GetFormatNameProcEx). */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetup(uint32_t *driverId, DriverFns *fns);

/* The file version of a driver library (and of libkemtiffn.so: 1.162), an ELF note
 * the environment reads from the file on disk to tell the newer of two copies: owner
 * name "KEMSOFT", type 1, two 32-bit words, (major << 16) | minor first, then
 * (build << 16) | revision. A file without it is version 0, 0. KEM_VERSION_NOTE(ms, ls)
 * at file scope of one C or C++ source adds it (GCC and Clang); docs/drivers.md. */
#define KEM_VERSION_NOTE_NAME "KEMSOFT"
#define KEM_VERSION_NOTE_TYPE 1u
typedef struct KemVersionNote {
  uint32_t nameSize;         /* 8: "KEMSOFT" with its NUL */
  uint32_t descriptorSize;   /* 8: the two words */
  uint32_t type;             /* KEM_VERSION_NOTE_TYPE */
  char name[8];              /* KEM_VERSION_NOTE_NAME */
  uint32_t mostSignificant;  /* (major << 16) | minor */
  uint32_t leastSignificant; /* (build << 16) | revision */
} KemVersionNote;
/* The library's version texts, also stored in the file as a note of owner
 * "KEMSOFT" and type KEM_VERSION_TEXTS_NOTE_TYPE (the three texts, each NUL-ended):
 * which 0 "Image File I/O Library", 1 "KEMTIFF", 2 "1.162"; null for any other. */
#define KEM_VERSION_TEXTS_NOTE_TYPE 2u
KEMTIFFN_EXPORT const char *KEMAPI KemtVersionText(uint32_t which);
#ifdef _WIN32
/* A Windows DLL states its file version in its version resource (VERSIONINFO
 * FILEVERSION), which the environment reads there; the note adds nothing. */
#define KEM_VERSION_NOTE(mostSignificant, leastSignificant) \
  typedef KemVersionNote kemVersionNoteUnused
#else
#define KEM_VERSION_NOTE(mostSignificant, leastSignificant)                                 \
  __attribute__((section(".note.kemsoft.version"), aligned(4), used))                     \
  static const KemVersionNote kemVersionNote = {8, 8, KEM_VERSION_NOTE_TYPE,                \
                                                KEM_VERSION_NOTE_NAME, (mostSignificant), \
                                                (leastSignificant)}
#endif

/* ------------------------------------------------------------------------ */
/* Driver environment                                                       */
/* ------------------------------------------------------------------------ */

/* A new, empty environment: no drivers, both remembered driver indices -1. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvNew(KemDriverEnv *env);
/* Unloads every driver of the environment and releases it; 0. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvFree(KemDriverEnv env);
/* Loads the drivers that text names: a driver file name or pattern ('*', '?'; ".KMJ"
 * added when the name part has no '.'), optionally after a directory. Searched in
 * turn: that directory, the shared driver directory KEMSOFT/ in $KEMTIFFN_WINDOWS_DIR
 * (default /etc/kemtiffn), the directory of libkemtiffn.so; names match without regard
 * to case. Of two copies of a library in the shared directory and where its driver
 * file was found, the newer is used (version note, then modification time). A driver
 * whose id is already present is dropped; a library without "KemIFSetup", or whose
 * setup leaves a required slot empty, stops the search with ERR_NOT_SUPPORTED. 0 when
 * nothing (more) was found; a directory and pattern beyond PATH_MAX: ERR_FILE_SYSTEM.
 * Loading a driver runs its code. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvAdd(KemDriverEnv env, const char *text);
/* The number of drivers; 0. A null or stale env: ERR_BAD_HANDLE (for every query). */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetCount(KemDriverEnv env, int32_t *count);
/* The driver's file-type list (its GetName result), or ERR_OUT_OF_RANGE for an index
 * outside 0 to count - 1. buffer must hold the driver's whole list. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetName(KemDriverEnv env, int32_t index, char *buffer);
/* The driver's id; ERR_OUT_OF_RANGE for an index outside 0 to count - 1. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetID(KemDriverEnv env, int32_t index, uint32_t *id);
/* 0; writes nothing. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetTags(KemDriverEnv env, void *output);

/* ------------------------------------------------------------------------ */
/* Format catalogue                                                         */
/* ------------------------------------------------------------------------ */

/* What a catalogue query is about. The host fills it; queries only read it. */
typedef struct FormatSelector {
  KemDriverEnv env;         /* the environment (environment queries only) */
  uint8_t samplesPerPixel;
  uint8_t bitsPerSample;
  uint32_t flags;           /* SEL_... bits */
  int32_t driverIndex;      /* environment queries: the driver; -1 = the one listing formatId */
  uint32_t formatId;        /* the catalogue row, e.g. FORMAT_TIFF */
  uint32_t imageType;       /* an image type code (queries 103, and 107-109 with SEL_USE_TYPE) */
} FormatSelector;

#define SEL_PHOTOMETRIC_MASK 0x03u /* a photometric value 0 to 3 */
#define SEL_BY_SPP           0x04u /* query 102 keeps the selector's samples per pixel */
#define SEL_BY_PHOTOMETRIC   0x08u /* query 102 keeps the photometric value of bits 0-1 */
#define SEL_BY_BPS           0x10u /* query 102 keeps the selector's bits per sample */
#define SEL_USE_TYPE         0x20u /* queries 107-109 look at imageType alone */

#define QUERY_FORMATS           101u /* listed rows: name block, format id */
#define QUERY_IMAGE_TYPES       102u /* image types of the row, filtered: name, code */
#define QUERY_COMPRESSIONS      103u /* compressions of imageType: name, TIFF code */
#define QUERY_ALL_FORMATS       104u /* every row: name block, format id */
#define QUERY_CALLBACK          105u /* the callback fills the value */
#define QUERY_FORMAT_OPTIONS    106u /* count: rows; name: the row's option word */
#define QUERY_SAMPLES_PER_PIXEL 107u /* "1", "3" */
#define QUERY_PHOTOMETRIC       108u /* "white is 0", "white is 1", "RGB", "Palette" */
#define QUERY_BITS_PER_SAMPLE   109u /* decimal texts */

/* Image type codes: bits 24-26 bits per sample - 1, bit 23 white is zero, bits 20-22
 * the colour class (0 bilevel or gray, 2 palette, 3 RGB). */
#define IMAGETYPE_BPS_SHIFT   24
#define IMAGETYPE_WHITE_ZERO  0x00800000u
#define IMAGETYPE_CLASS_SHIFT 20

typedef struct CompressionEntry {
  const char *name;
  uint32_t code; /* TIFF Compression value */
} CompressionEntry;

typedef struct ImageTypeEntry {
  uint32_t bilevel; /* nonzero (low byte): offered to a bilevel selection; such types first */
  const char *name;
  uint32_t code;    /* image type code */
  int32_t compressionCount; /* 0 to 8 */
  CompressionEntry compressions[8];
} ImageTypeEntry;

typedef struct FormatRow {
  uint32_t nameLength;   /* bytes of the name block, terminators included */
  const char *nameBlock; /* description, NUL, pattern, NUL, NUL */
  uint32_t formatId;
  uint32_t listed;       /* nonzero (low byte): query 101 lists the row */
  uint32_t optionWord;   /* returned by query 106 */
  int32_t imageTypeCount; /* 0 to 8 */
  ImageTypeEntry imageTypes[8];
} FormatRow;

/* Query 105's callback: the selector, the row index and the value to fill. */
typedef int32_t(KEMAPI *FormatQueryFn)(const FormatSelector *selector, int32_t row,
                                       uint32_t *value);

/* Counts what query asks about in the table of rowCount rows; 0 or -1 (null selector or
 * count, no row with the selector's format id, an unknown image type or query). A count
 * above 32767 is cut to 16 bits. */
KEMTIFFN_EXPORT int32_t KEMAPI GetFormatCountProcEx(const FormatSelector *selector,
                                                    uint32_t query, int16_t *count,
                                                    int32_t rowCount, const FormatRow *rows);
/* The index-th answer of query: its text into name (when not null; room for a row's
 * whole name block) and its value; 0 or -1, with value 0 and name empty on failure.
 * Query 105 calls callback (null: -1). */
KEMTIFFN_EXPORT int32_t KEMAPI GetFormatNameProcEx(const FormatSelector *selector,
                                                   uint32_t query, int16_t index, char *name,
                                                   uint32_t *value, int32_t rowCount,
                                                   const FormatRow *rows,
                                                   FormatQueryFn callback);

/* The catalogue queries of one driver of selector->env (driverIndex, or -1: the first
 * driver listing formatId, else ERR_FORMAT_NOT_LISTED): the driver's GetFormatCount or
 * GetFormat result; ERR_OUT_OF_RANGE for a driver index outside the environment,
 * ERR_NOT_SUPPORTED for a driver without the slot. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetFormatCount(const FormatSelector *selector,
                                                      uint32_t query, int16_t *count);
KEMTIFFN_EXPORT int32_t KEMAPI KemIFEnvGetFormat(const FormatSelector *selector, uint32_t query,
                                                 int16_t index, char *name, uint32_t *value);

/* ------------------------------------------------------------------------ */
/* Image-file interface                                                     */
/* ------------------------------------------------------------------------ */

/* A format-neutral document: the drivers of an environment are asked in turn
 * until one accepts the document, and every later call goes to that driver
 * (see docs/image-file.md). A null or stale image-file handle or page is
 * answered with ERR_BAD_HANDLE (KemIFDocTags and KemIFPageTags: 0, KemIFFree:
 * 0). Document operations and KemIFPageOpen on a handle without an open
 * document return ERR_NO_DRIVER and touch nothing. A driver's answers,
 * whatever they are, come back unchanged; an empty slot of its table gives
 * ERR_NOT_SUPPORTED. The environment must outlive its handles: once it is
 * released they answer ERR_NO_DRIVER. */

/* Makes a handle on env with 13 settings tags and their defaults: FileNameTag ""
 * (set it), FormatIdTag 0x30000, CreatorCodeTag 0x4B454D56 ("KEMV"),
 * BaseLocationTag 0, OpenModeTag 2 (FILE_ACCESS_READWRITE: a missing file is not
 * created), EnvironmentTag env, ByteOrderTag 0x4949, VersionTag 42, tags 2322
 * (1024), 2325, 5023 and 2327 (0) for other drivers, DriverChoiceTag 0. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFNew(KemImageFile *file, KemDriverEnv env);
/* Releases the handle; the driver's Free result when a document was open, else 0.
 * Pages still open are the host's to close first. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFFree(KemImageFile file);
/* The open document's last failure status (the driver's Error). */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFError(KemImageFile file);
/* Keeps the host's file functions for every later open; with a document open
 * also passes them to its driver (that driver's answer). */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetIOFns(KemImageFile file, const IOFns *fns);
/* The open document's file functions, else the table given earlier; neither:
 * ERR_NO_DRIVER. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFGetIOFns(KemImageFile file, IOFns *fns);
/* KemIFSetIOFns with 64-bit positions: kept for every later open and passed
 * to an open document's driver. This library's TIFF driver takes the whole
 * table; any other driver receives fns.Seek through its SetIOFns slot, or
 * ERR_NOT_SUPPORTED when fns.Seek is null. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFSetIOFns64(KemImageFile file, const IOFns64 *fns);
/* KemIFGetIOFns with 64-bit positions: Seek64 null where the functions are a
 * 32-bit table. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFGetIOFns64(KemImageFile file, IOFns64 *fns);
/* Opens the document the settings name: the remembered driver first (the
 * secondary one while DriverChoiceTag is nonzero), then the others in order;
 * ERR_WRONG_FORMAT when all decline, ERR_NO_DRIVER when none was asked. A
 * handle with a document open already: ERR_OPEN, nothing touched. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocOpen(KemImageFile file);
/* Closes and frees the driver's document: DocClose's failure, else Free's result. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocClose(KemImageFile file);
/* The settings list (not a status): the driver's while a document is open, else
 * the handle's own, which the handle holds until KemIFFree. */
KEMTIFFN_EXPORT KemtList KEMAPI KemIFDocTags(KemImageFile file);
/* As KemTiffDocPageCount, KemTiffDocPageCheck, KemTiffDocPageMove and
 * KemTiffDocPageDelete, through the open document's driver. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageCount(KemImageFile file);
KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageCheck(KemImageFile file, int32_t page, int32_t *endFlag);
KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageMove(KemImageFile file, int32_t first, int32_t last,
                                                int32_t destination);
KEMTIFFN_EXPORT int32_t KEMAPI KemIFDocPageDelete(KemImageFile file, int32_t first, int32_t last);
/* Opens page index in mode (MODE_...) of the open document; *page is written only
 * on success. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageOpen(KemImageFile file, KemImageFilePage *page,
                                             int32_t index, uint32_t mode);
/* Closes the page through the driver that opened it and releases it, whatever
 * the driver answered; that answer. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageClose(KemImageFilePage page);
/* As KemTiffPageReset, KemTiffPageTags (0 without the slot), KemTiffPageRead,
 * KemTiffPageWrite and KemTiffPageGetData, through the page's driver. The read
 * loop ends at a negative result; KemIFError tells ERR_END_OF_DATA from a failure. */
KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageReset(KemImageFilePage page);
KEMTIFFN_EXPORT KemtList KEMAPI KemIFPageTags(KemImageFilePage page);
KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageRead(KemImageFilePage page, void *buffer, int32_t length);
KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageWrite(KemImageFilePage page, const void *buffer,
                                              int32_t length);
KEMTIFFN_EXPORT int32_t KEMAPI KemIFPageGetData(KemImageFilePage page, KemtTag tag, uint32_t first,
                                                uint32_t type, uint32_t count, void *buffer);

#ifdef __cplusplus
}
#endif

#endif /* KEMTIFFN_H */
