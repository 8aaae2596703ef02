// The debug check of a document (tiff_doc_check.h). Each invariant is named
// by the message a breach prints; the records' comments state them in
// prose. What it checks:
//  - the document: chain-end flag and byte order 0 or 1, last status never
//    positive;
//  - the page directory: both arrays hold their counts, a classic file's
//    values fit 32 and 16 bits, and while the tags stand as published they
//    hold exactly the directory (counts, types and values);
//  - the chain index (TiffChainIndexBroken);
//  - the open pages: a well-formed ring through the document's head, each
//    page on this document, live under its handle, of a known mode and
//    numbered from 1, and never read and written at once (a page uses the
//    side its mode says; the other stays as made);
//  - the link run: nothing recorded while none is pending, and the pages of
//    a pending one known to the page directory.
// Long documents are checked in windows (their first and last 64
// elements) so that a check at every call stays cheap.
#include "tiff/tiff_doc_check.h"

#if KEMTIFFN_CHECK_INVARIANTS

#include <cstdio>
#include <cstdlib>

#include "tiff/tiff_internal.h"

namespace kem {
namespace {

constexpr uint32_t kWindow = 64;
constexpr uint32_t kMostOpenPages = 1u << 22; // a ring longer than this loops

bool InWindow(uint32_t i, uint32_t count) {
  return count <= 2 * kWindow || i < kWindow || i >= count - kWindow;
}

const char *DocumentBroken(const TiffDoc *doc) {
  if (doc->chainEnded > 1) return "document: chain-end flag is 0 or 1";
  if (doc->swap > 1) return "document: byte-order switch is 0 or 1";
  if (doc->lastStatus > 0) return "document: last status is 0 or a failure";
  return nullptr;
}

const char *ViewBroken(const TiffDoc *doc) {
  const PageDirectory &dir = doc->directory;
  if (!PageDirectoryViewCurrent(doc)) return nullptr; // read back at the next walk
  const uint32_t offsetsType = TagType(doc->pageOffsets);
  if ((offsetsType != LONG && offsetsType != LONG8) || TagType(doc->pageEntryCounts) != SHORT)
    return "page directory: published tags are LONG (or LONG8) and SHORT";
  if (TagCount(doc->pageOffsets) != dir.offsetCount ||
      TagCount(doc->pageEntryCounts) != dir.entryCountCount)
    return "page directory: published tags hold as many elements as the directory";
  for (uint32_t p = 0; p < dir.offsetCount; ++p) {
    uint64_t value = 0;
    if (InWindow(p, dir.offsetCount) &&
        (TagGetData(doc->pageOffsets, p, LONG8, 1, &value) != 0 || value != dir.offsets[p]))
      return "page directory: PageOffsetsTag holds the directory's offsets";
  }
  for (uint32_t p = 0; p < dir.entryCountCount; ++p) {
    uint16_t value = 0;
    if (InWindow(p, dir.entryCountCount) &&
        (TagGetData(doc->pageEntryCounts, p, SHORT, 1, &value) != 0 ||
         value != dir.entryCounts[p]))
      return "page directory: PageEntryCountsTag holds the directory's entry counts";
  }
  return nullptr;
}

const char *DirectoryBroken(const TiffDoc *doc) {
  const PageDirectory &dir = doc->directory;
  if (dir.offsetCount > dir.room || dir.entryCountCount > dir.room)
    return "page directory: arrays hold their counts";
  if (dir.room != 0 && (dir.offsets == nullptr || dir.entryCounts == nullptr))
    return "page directory: arrays hold their counts";
  for (uint32_t p = 0; p < dir.offsetCount; ++p)
    if (!doc->bigTiff && InWindow(p, dir.offsetCount) && dir.offsets[p] > UINT32_MAX)
      return "page directory: classic offsets fit 32 bits";
  for (uint32_t p = 0; p < dir.entryCountCount; ++p)
    if (InWindow(p, dir.entryCountCount) && dir.entryCounts[p] > UINT16_MAX)
      return "page directory: classic entry counts fit 16 bits";
  if (const char *broken = ViewBroken(doc)) return broken;
  return TiffChainIndexBroken(doc);
}

// A page uses the side its mode says; the other stays as made.
const char *SidesBroken(const TiffPage *page) {
  if (PageIsWriting(page)) {
    const PageReadCursor &read = page->read;
    if (read.stripIndex != -1 || read.bytesLeft != 0 || read.zeroPending != 0)
      return "open page: a page being written is not read";
    if (page->asRead.rawEntries != nullptr || page->asRead.entryCount != 0)
      return "open page: a page being written has no directory as read";
    return nullptr;
  }
  const PageWriteCursor &write = page->write;
  if (write.stripIndex != -1 || write.stripBytesWritten != 0 || write.totalBytes != 0 ||
      write.writeFailure != 0)
    return "open page: a page being read is not written";
  if (page->asRead.entryCount < 0) return "open page: entries read are never negative";
  return nullptr;
}

const char *PageBroken(const TiffDoc *doc, const TiffPage *page) {
  if (page->doc != doc) return "open page: on its own document's open list";
  if (page->handle == 0 || TiffPageFromHandle(page->handle) != page)
    return "open page: live under its handle";
  if ((page->mode & kModeMask) > MODE_REPLACE) return "open page: mode is read, insert or replace";
  if (page->index < 1) return "open page: numbered from 1";
  if (page->tags == nullptr) return "open page: has its tag list";
  if (page->rowBytes < 0) return "open page: row bytes never negative";
  return SidesBroken(page);
}

const char *OpenPagesBroken(const TiffDoc *doc) {
  const PageLink *head = &doc->openPages;
  uint32_t steps = 0;
  for (const PageLink *link = head->next;; link = link->next) {
    if (link == nullptr || link->prev == nullptr || link->next == nullptr)
      return "open pages: a ring, no null link";
    if (link->next->prev != link) return "open pages: each link's next leads back to it";
    if (link == head) return nullptr;
    if (++steps > kMostOpenPages) return "open pages: the ring returns to its head";
    if (const char *broken = PageBroken(doc, reinterpret_cast<const TiffPage *>(link)))
      return broken;
  }
}

const char *LinkRunBroken(const TiffDoc *doc) {
  const LinkRun &run = doc->run;
  if (!run.pending) {
    if (run.count != 0 || run.first != 0 || run.field != 0)
      return "link run: nothing recorded while none is pending";
    return nullptr;
  }
  if (doc->readOnly) return "link run: none pending on a read-only document";
  if (run.count == 0) {
    if (run.first != 0) return "link run: no first page before its first page";
    return nullptr;
  }
  if (run.first < 1 || uint64_t(run.first) + run.count - 1 > TiffKnownPages(doc))
    return "link run: its pages are known to the page directory";
  return nullptr;
}

} // namespace

const char *TiffDocBrokenInvariant(const TiffDoc *doc) {
  if (doc == nullptr) return nullptr;
  if (const char *broken = DocumentBroken(doc)) return broken;
  if (const char *broken = DirectoryBroken(doc)) return broken;
  if (const char *broken = OpenPagesBroken(doc)) return broken;
  return LinkRunBroken(doc);
}

void TiffDocCheck(const TiffDoc *doc, const char *where) {
  const char *broken = TiffDocBrokenInvariant(doc);
  if (broken == nullptr) return;
  std::fprintf(stderr, "kemtiffn: invariant broken at %s: %s\n", where, broken);
  std::abort();
}

} // namespace kem

#endif
