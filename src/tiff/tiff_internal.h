// The TIFF driver's private records and low-level file operations. Which file
// holds what: the source list in src/tiff/CMakeLists.txt and each file's
// opening comment.
#pragma once

#include <cstdint>

#include "core/tag.h"
#include "core/tag_list.h"
#include "kemtiffn.h"
#include "platform/memory.h"
#include "tiff/page_view.h"
#include "tiff/tiff_format.h"
#include "tiff/tiff_page_directory.h"
#include "tiff/tiff_subdirectory.h"

namespace kem {

struct TiffPage;

// Links of the doubly linked list of open pages; the TiffDoc holds the head,
// and an empty list points to itself in both directions (checked: tiff_doc_check.cpp).
struct PageLink {
  PageLink *next = nullptr;
  PageLink *prev = nullptr;
};

// A pending link run (tiff_link_run.cpp); all zero while none is pending
// (checked: tiff_doc_check.cpp).
struct LinkRun {
  bool pending = false;
  uint32_t first = 0;    // page number of the run's first page; 0 before its first page
  uint32_t count = 0;    // pages in the run
  uint64_t field = 0;    // the link field the commit writes to publish them
  int64_t sourceEnd = 0; // the file's end when the run began: the page copy reads nothing past it
};

struct TiffDoc {
  int32_t file = -1;       // file number from Open/Create; -1 (or a failed open's status) when none
  int64_t position = 0;    // cached file position; negative when unknown
  int64_t fileEnd = 0;     // end of the file as far as known
  int32_t lastStatus = 0;  // last failure recorded, read by KemTiffError
  uint32_t swap = 0;       // 1 for "MM" files
  uint32_t chainEnded = 0; // set once the end of the directory chain was seen
  uint32_t loadLimit = 16384;
  PageLink openPages;      // head of the open pages
  TagList *settings = nullptr;
  // The published view of the page directory (tiff_page_directory.cpp writes
  // both): PageOffsetsTag, element p = directory offset of page p, and
  // PageEntryCountsTag, element p = entry count of page p.
  Tag *pageOffsets = nullptr;
  Tag *pageEntryCounts = nullptr;
  uint32_t ownsSettings = 0;
  IOFns ioFns{};
  // The Seek64 of a table with 64-bit positions (the defaults' FileSeek64);
  // null for a 32-bit table, whose Seek reaches 2^31 - 1 (tiff_io_fns.cpp).
  KemFileSeek64Fn seek64 = nullptr;
  uint32_t ifdBeforeData = 0; // directory-before-data layout for written pages
  uint32_t plexus = 0;        // created as Plexus TIFF
  uint32_t handle = 0;
  bool servedDocument = false; // a TiffDoc serves one document: a second open is refused
  bool readOnly = false;       // opened without write access: nothing is ever written
  bool bigTiff = false;        // a version-43 file: 8-byte offsets and counts (tiff_format.h)
  PageDirectory directory; // the known pages (tiff_page_directory.h)
  LinkRun run;
};

// --- The page record ---------------------------------------------------------
// A TiffPage is made of sub-records, each written by one file only (its
// owner, named in its comment); other files read them. TiffPageReset (page
// record) restarts the cursors through their Restart(), which keeps what a
// restart leaves alone. A page uses either the read side (PageReadCursor) or
// the write side (PageWriteCursor), as its mode says; the other side stays as
// made (checked: tiff_doc_check.cpp). A page whose compression has a codec
// holds its state apart (codec).

// The page's directory as it was read from the file. Only page_load.cpp
// writes it; page close compares the tags with it and measures the rooms of
// the old directory by it; TiffPageFree releases rawEntries.
struct PageDirectoryAsRead {
  // Entries read at open: the stored count, or 0 for a negative one (a
  // directory this library cannot read). 0 for a page opened for writing.
  int16_t entryCount = 0;
  // entryCount entries of 12 bytes and the 4-byte next field, converted to
  // host order (tag, type, count, and the value field element by element or
  // as one offset); null for a page opened for writing.
  uint8_t *rawEntries = nullptr;
  // The upper 32 bits of each entry's offset (its value field in rawEntries
  // holds the lower ones); null when all are 0, as in every classic file.
  uint32_t *highWords = nullptr;
};

// Entry i of a read page's directory, with its 64-bit offset.
inline RawEntry TiffRawEntry(const PageDirectoryAsRead &read, uint32_t i) {
  return RawEntryAt(read.rawEntries, i, read.highWords);
}

// Page record. The first member is the link so that a PageLink in the open
// list converts to its page.
struct TiffPage {
  PageLink link;           // in the document's open pages; only page_record.cpp writes it
  TiffDoc *doc = nullptr;  // the document; set by TiffPageNew
  uint32_t handle = 0;     // the page's handle; set by TiffPageNew
  uint32_t mode = 0;       // the open mode word; set by page open
  // The page number. Page open sets it; TiffPageLearnNeighbours moves a page
  // to be written past the end to follow the last page, and an inserted
  // page's close renumbers the open pages behind it.
  int32_t index = 0;
  // All tags of the page; the host may change the list between any two calls,
  // so a tag pointer taken from it lasts only until the next such call.
  TagList *tags = nullptr;
  // Bytes of one uncompressed row at open (TiffPageRowBytes), 0 when none;
  // set by page open (page_corrections.cpp unless MODE_RAW).
  int32_t rowBytes = 0;
  // Written by the lossless page copy (tiff_page_copy.cpp), set by page
  // open: the page starts without default tags, and close writes its tags as
  // they stand (no completion, no orientation mapping, no tag left out); a
  // deferred value that fits its entry holds, as its first value word, the
  // entry's four value bytes in the file's byte order.
  bool verbatim = false;
  PageDirectoryAsRead asRead;
  PageReadCursor read;
  PageWriteCursor write;
  // The codec attached for the page's compression (page_codec.h), owned;
  // null for a page read and written as plain strips.
  struct PageCodec *codec = nullptr;
  // A page opened on a sub-directory (tiff_subdirectory.cpp): where it lies
  // and what is above it; all zero for a page of the chain.
  SubDirectoryOf sub;
};

inline constexpr uint32_t kModeMask = 7;
inline bool PageIsWriting(const TiffPage *page) { return (page->mode & kModeMask) != MODE_READ; }

// The widths of the document's header and directories.
inline const DirectoryLayout &TiffLayout(const TiffDoc *doc) {
  return doc->bigTiff ? kBigTiffLayout : kClassicLayout;
}

// The largest end a classic file may have: its offsets are 32-bit.
inline constexpr uint64_t kClassicFileLimit = UINT32_MAX;
// The end a write to the document may reach at most: 2^32 - 1 for a classic
// file, any 63-bit position for BigTIFF.
inline uint64_t TiffFileLimit(const TiffDoc *doc) {
  return doc->bigTiff ? uint64_t(INT64_MAX) : kClassicFileLimit;
}

// Records status as the document's lastStatus and returns it.
inline int32_t TiffDocFailed(TiffDoc *doc, int32_t status) {
  doc->lastStatus = status;
  return status;
}
// Page data read and write answer a failure with -1; the reason is the
// document's lastStatus.
inline int32_t TiffPageDataFailed(TiffPage *page, int32_t status) {
  page->doc->lastStatus = status;
  return -1;
}

// --- Handles -------------------------------------------------------------
TiffDoc *TiffDocFromHandle(uint32_t handle);
TiffPage *TiffPageFromHandle(uint32_t handle);

// --- TiffDoc: making and release, settings, driver table, profile ----------
int32_t KEMAPI TiffNewWithSettings(uint32_t *doc, uint32_t settingsList);
int32_t TiffNewWithSettingsInternal(TiffDoc **doc, TagList *settings);
int32_t KEMAPI TiffSetup(uint32_t *driverId, DriverFns *fns);
int32_t KEMAPI TiffGetName(char *buffer);
int32_t KEMAPI TiffSetIOFns(uint32_t doc, const IOFns *fns);
int32_t KEMAPI TiffGetIOFns(uint32_t doc, IOFns *fns);
// The catalogue slots: the TIFF catalogue through the exported queries.
int32_t KEMAPI TiffGetFormatCount(const FormatSelector *selector, uint32_t query, int16_t *count);
int32_t KEMAPI TiffGetFormat(const FormatSelector *selector, uint32_t query, int32_t index,
                             char *name, uint32_t *value);
int32_t TiffReadProfile();
// KemTiffNew on typed pointers: a TiffDoc with its own list of seven settings.
int32_t TiffNewOwnSettings(TiffDoc **doc);
void TiffFree(TiffDoc *doc);
// Document open and close (tiff_doc_open.cpp); open records lastStatus.
int32_t TiffDocOpen(TiffDoc *doc);
void TiffDocClose(TiffDoc *doc);
namespace testing {
// Forgets the cached profile value: the next TiffDoc reads the profile again.
void ForgetTiffProfile();
// Sets the document's layout for written pages as the profile would have
// (directory before the data, or after it), whatever this machine's profile says.
void SetDirectoryBeforeData(TiffDoc *doc, bool beforeData);
} // namespace testing

// --- Low-level file operations (tiff_file_io.cpp) --------------------------
// The position reached, or a status.
int64_t TiffSeek(TiffDoc *doc, int64_t offset, int32_t origin);
int32_t TiffReadBytes(TiffDoc *doc, void *buffer, uint32_t count);
int32_t TiffWriteBytes(TiffDoc *doc, const void *buffer, uint32_t count);
// Whether KeepAsReadTag is set: a read page's close changes only what the
// host changed.
inline bool TiffKeepAsRead(const TiffDoc *doc) {
  return doc->settings != nullptr && TagFirstLongOr(ListFind(doc->settings, KeepAsReadTag), 0) != 0;
}
// Seeks to offset from the start: 0, or ERR_SEEK unless exactly there.
int32_t TiffSeekExact(TiffDoc *doc, uint64_t offset);
// Whether the document reads, writes and seeks through the default file
// functions (its file number names one of their records, and a write past
// the end leaves the bytes between reading as zeros).
bool TiffDefaultFunctions(const TiffDoc *doc);
// Where a reader of many small fields (the chain walk) looks at the file's
// bytes in place: a stretch of the default file functions' blocks, valid
// until the next operation on the file.
struct TiffFileWindow {
  const uint8_t *bytes = nullptr;
  uint64_t start = 0;
  uint32_t length = 0;
};
// count bytes at position into out: from the window when it holds them, else
// from the blocks of a file of the default functions (the window then moving
// there), else by seek and read (always so without a window). 0, ERR_SEEK,
// or the read's status.
int32_t TiffReadAt(TiffDoc *doc, TiffFileWindow *window, uint64_t position, void *out,
                   uint32_t count);
// With DurableWritesTag set: the table's Flush (skipped when null); 0 or its
// status. Without it: 0, nothing called.
int32_t TiffFlushIfDurable(TiffDoc *doc);

// --- Page directory walk (tiff_directory.cpp) -------------------------------
// 0, ERR_OUT_OF_RANGE when the chain ends before page, or a seek/read status.
int32_t TiffEnsureDirectory(TiffDoc *doc, uint32_t page);
// The chain index (tiff_chain_index.cpp) follows the page directory: pages
// appended are taken in by themselves, and tiff_page_directory.cpp tells it
// of the other changes with the calls below.
// Page close is about to link a directory at offset into the chain: room for
// the change is made now (the hash built when offset is not above every
// page's), so that taking it in asks for no memory. 0, or ERR_NO_MEMORY.
int32_t TiffChainIndexReserve(TiffDoc *doc, uint64_t offset);
// Page close added page number page with this directory offset (the pages
// from that number on having moved up by one).
void TiffChainIndexAdded(TiffDoc *doc, uint32_t page, uint64_t offset);
// Page close moved page's directory, or replaced the page by another.
void TiffChainIndexReplaced(TiffDoc *doc, uint32_t page, uint64_t oldOffset, uint64_t newOffset);
// Page delete is about to remove pages first..last from the page directory.
void TiffChainIndexRemoving(TiffDoc *doc, uint32_t first, uint32_t last);
// Page move reordered pages first..last.
void TiffChainIndexReordered(TiffDoc *doc, uint32_t first, uint32_t last);
// Any other change: the index is built again at the next question.
void TiffChainIndexInvalidate(TiffDoc *doc);
void TiffChainIndexFree(TiffDoc *doc);
// The name of a broken invariant of the chain index, or null (the debug
// check of a document, tiff_doc_check.cpp).
const char *TiffChainIndexBroken(const TiffDoc *doc);
// Makes the index when there is none and brings it in step. 0, or ERR_NO_MEMORY.
int32_t TiffChainIndexSync(TiffDoc *doc);
// Whether offset is the directory of a page the page directory knows, in
// constant time. 0, or ERR_NO_MEMORY.
int32_t TiffChainKnows(TiffDoc *doc, uint64_t offset, bool *known);
// The lowest directory offset the page directory knows above start (0: none),
// in logarithmic time. 0, or ERR_NO_MEMORY.
int32_t TiffLowestKnownDirectoryAbove(TiffDoc *doc, uint64_t start, uint64_t *offset);

// --- Link fields (tiff_link_field.cpp) ----------------------------------------
// Whether an offset read from a link field can lead to a directory: at least
// the header's size and below the end of the file. Any other offset ends the
// chain.
bool TiffDirectoryOffsetInRange(const TiffDoc *doc, uint64_t offset);

// The position of the link field of page k (k = 0: the header's field, which
// leads to page 1). False when the page directory cannot place a whole field
// in the file: page k's offset or entry count is not known, the offset cannot
// lead to a directory, the entry count is negative (no directory this library
// can read), or the four bytes do not lie before the end of the file.
bool TiffLinkFieldOfPage(const TiffDoc *doc, uint32_t k, uint64_t *position);

// Writes value, in the file's byte order, into the link field at position.
// 0, ERR_SEEK, or the write's status.
int32_t TiffWriteLink(TiffDoc *doc, uint64_t position, uint64_t value);
// The value the link field at position holds in the file, read through
// window when one is given. 0, ERR_SEEK, or the read's status.
int32_t TiffReadLink(TiffDoc *doc, uint64_t position, uint64_t *value,
                     TiffFileWindow *window = nullptr);
// The entry count of the directory at offset directory, in either layout, read
// through window when one is given; -1 for one this library cannot read (a
// negative classic count, a BigTIFF count past 32767).
int32_t TiffReadEntryCount(TiffDoc *doc, uint64_t directory, int16_t *entries,
                           TiffFileWindow *window = nullptr);

// A chain whose last link leads back to one of its directories (a move cut
// short leaves it so) ends there only while that directory stays on the
// chain: once it is unlinked, or replaced by a copy written elsewhere, a
// reader follows the last link to it and finds a page that left the document.
// So before a directory leaves the chain, the last link, when the walk has
// seen it and it is not 0, is made 0 (on the disk first in durable mode).
// 0 or the status of the read, write or flush.
int32_t TiffClearEndLink(TiffDoc *doc);

// --- Page move and delete (tiff_page_move.cpp); both record lastStatus and
// refuse with ERR_ACCESS while pages of the document are open.
int32_t TiffPageMove(TiffDoc *doc, int32_t first, int32_t last, int32_t destination);
int32_t TiffPageDelete(TiffDoc *doc, int32_t first, int32_t last);
// --- Link runs (tiff_link_run.cpp) -----------------------------------------
bool TiffLinkRunPending(const TiffDoc *doc);
// Whether page close may link this changed page while a run is pending (0),
// or ERR_ACCESS; *defer: its link waits for the commit (the run's first page).
int32_t TiffLinkRunAdmit(const TiffPage *page, bool *defer);
// Page close linked page number page through field (or deferred that).
void TiffLinkRunAdded(TiffDoc *doc, uint32_t page, uint64_t field);
// KEMT_RUN_BEGIN, KEMT_RUN_COMMIT (replacing `replaced` pages after the run)
// or KEMT_RUN_DISCARD; 0 or a status.
int32_t TiffLinkRun(TiffDoc *doc, uint32_t action, int32_t replaced);

// One link write of a move: the link field of page `page` (0: the header)
// is to lead to the directory of page `target`, both in the numbering before
// the move; target pages + 1 stands for the value the last page's link held.
struct MoveLinkWrite {
  uint32_t page;
  uint32_t target;
};
inline constexpr uint32_t kMoveLinkWritesMax = 5;
// The link writes of moving pages first..last (1 <= first <= last <= pages)
// in front of page destination (1..pages + 1, outside first..last + 1), in
// the order that keeps every page on the chain after each of them
// (tiff_move_plan.cpp); their number.
uint32_t TiffPlanMoveLinks(uint32_t pages, uint32_t first, uint32_t last, uint32_t destination,
                           MoveLinkWrite writes[kMoveLinkWritesMax]);

// --- Pages ------------------------------------------------------------------
// Unlinks the page from its document's open list, releases rawEntries, the
// tag list, the handle and the record.
void TiffPageFree(TiffPage *page);
int32_t TiffPageClose(TiffPage *page);
// A zero-filled record on doc with its empty tag list and handle, linked to
// nothing yet; 0 or ERR_NO_MEMORY.
int32_t TiffPageNew(TiffDoc *doc, TiffPage **page);
// Puts the page at the front of its document's open pages.
void TiffPageLinkFront(TiffPage *page);
// Inserts tag into page->tags; when that fails (or tag is null, from a
// failed TagNew) the tag is released and the status returned.
int32_t TiffPageInsertTag(TiffPage *page, Tag *tag);
// The tag slots as page->tags holds them now (see PageTagSlots).
PageTagSlots TiffPageFindSlots(const TiffPage *page);
// What the page directory has to know before a page is written and linked:
// the page after it (its next directory) and the page before (its link). A
// page to be written past the last known page is renumbered to follow it.
// 0, or a failure of the walk other than the end of the chain.
int32_t TiffPageLearnNeighbours(TiffPage *page);
// Restarts reading: strip position, boundary and the codec's stream state.
void TiffPageReset(TiffPage *page);
// Page open (page_open.cpp); on success *page is linked into the document.
int32_t TiffPageOpen(TiffDoc *doc, int32_t index, uint32_t mode, TiffPage **page);
// Page open for the lossless page copy: a write-mode page with no tags (see
// TiffPage::verbatim).
int32_t TiffPageOpenVerbatim(TiffDoc *doc, int32_t index, uint32_t mode, TiffPage **page);
// Page open on a sub-directory below a page numbered index (page_open.cpp):
// read from sub.offset, or (a write mode) a new one, verbatim or with the
// defaults of a new page.
int32_t TiffPageOpenBelow(TiffDoc *doc, int32_t index, uint32_t mode, bool verbatim,
                          const SubDirectoryOf &sub, TiffPage **page);
// Reads the sub-directory page->sub names into page->tags (tiff_subdirectory.cpp).
int32_t TiffSubPageLoad(TiffPage *page);
// Reading an existing page's directory into page->tags (page_load.cpp).
int32_t TiffPageLoadDirectory(TiffPage *page);
// Its two steps for a directory at any offset (a sub-directory's too): the
// n entries (n as stored; negative reads nothing) and the next field into
// asRead, then the entries turned into tags.
int32_t TiffPageLoadDirectoryAt(TiffPage *page, uint64_t offset, int16_t n, uint64_t *next);
int32_t TiffPageLoadEntries(TiffPage *page, uint64_t offset);
// The entries of a read page's rawEntries that stand for its tags: their
// positions in ascending tag order, one per tag number, the later entry of a
// number winning (as the tag list has it). 0 or ERR_NO_MEMORY.
struct DirectoryOrder {
  ScratchArray<uint32_t> order;  // entry positions by tag number, then position
  uint32_t kept = 0;             // entries no later entry replaces
};
int32_t TiffPageKeptEntries(const TiffPage *page, DirectoryOrder *sorted);
// Lossless copy of a page into a document (tiff_page_copy.cpp); records
// nothing in lastStatus.
int32_t TiffPageCopy(TiffDoc *src, int32_t srcPage, TiffDoc *dst, int32_t dstPage, uint32_t mode,
                     uint32_t *dropped);
// The corrections and defaults of a page opened without MODE_RAW, and the
// orientation mapping (page_corrections.cpp).
int32_t TiffPageCorrect(TiffPage *page);
void TiffPageOrientToPage(TiffPage *page);
// Byte length of one uncompressed row, 0 when none (or too large to hold).
int32_t TiffPageRowBytes(const PageTagSlots &slots);
// Page data read and value query (page_read.cpp).
int32_t TiffPageRead(TiffPage *page, void *buffer, int32_t length);
int32_t TiffPageGetData(TiffPage *page, const Tag *tag, uint32_t first, uint32_t type,
                        uint32_t count, void *buffer);
// Restart interval (MCUs per strip) of an old-style JPEG page (ojpeg_read.cpp).
uint16_t TiffRestartInterval(const TiffPage *page);

// File value to page value of Orientation (index = file value - 1), and back.
inline constexpr uint32_t ORIENT_TO_PAGE[8] = {1, 5, 3, 7, 6, 4, 8, 2};
inline constexpr uint32_t ORIENT_TO_FILE[8] = {1, 8, 3, 6, 2, 5, 4, 7};

} // namespace kem
