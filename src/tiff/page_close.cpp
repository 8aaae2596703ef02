// Page close: completes the tags of a new page, writes the directory of a
// new or changed page with its values, links it into the chain of
// directories and keeps the document's page directory up to date. The page
// record is released whatever happens.
//
// Order of writes: everything a new or moved directory needs is in the file
// before the one 4-byte link field that makes it part of the chain, and a
// directory rewritten where the chain already leads is written in one piece
// with its next field; the bytes a close writes over are kept and put back
// when a later step fails, so a failure leaves the pages linked before (the
// page itself included) as they were.
#include "tiff/page_close.h"
#include "tiff/tiff_doc_check.h"

#include "platform/memory.h"

namespace kem {

namespace {

uint32_t ModeOf(const TiffPage *page) {
  return page->mode & kModeMask;
}

// The next-directory offset of the page written: the page after the one read
// or replaced, or the page an inserted page goes in front of.
uint64_t NextDirectory(const TiffPage *page) {
  uint32_t index = uint32_t(page->index) + (ModeOf(page) == MODE_INSERT ? 0 : 1);
  return TiffPageOffset(page->doc, index);
}

// The page directory as it has to change for the page written at index.
// Room is made before the link is written, so that nothing can fail after
// the file changed; Undo gives the room back when the link write failed.
class DirectoryUpdate {
 public:
  DirectoryUpdate(TiffDoc *doc, uint32_t index, bool insert)
      : doc_(doc),
        index_(index),
        insert_(insert),
        offsetsBefore_(doc->directory.offsetCount),
        countsBefore_(TiffKnownEntryCounts(doc)) {}

  int32_t Prepare(uint64_t dirPos) {
    int32_t status = PageDirectoryReserve(doc_, index_, insert_);
    if (status != 0) return status;
    status = TiffChainIndexReserve(doc_, dirPos);
    if (status != 0) Undo();
    return status;
  }
  void Undo() { PageDirectoryUnreserve(doc_, offsetsBefore_, countsBefore_); }
  void Apply(uint64_t dirPos, uint32_t entries) {
    PageDirectoryPlace(doc_, index_, insert_, dirPos, entries);
  }

 private:
  TiffDoc *doc_;
  uint32_t index_;
  bool insert_;
  uint32_t offsetsBefore_;
  uint32_t countsBefore_;
};

// Open pages at or after an inserted page keep naming the same directory.
void RenumberOpenPages(TiffPage *inserted) {
  TiffDoc *doc = inserted->doc;
  for (PageLink *link = doc->openPages.next; link != &doc->openPages; link = link->next) {
    auto *other = reinterpret_cast<TiffPage *>(link);
    if (other != inserted && other->index >= inserted->index) other->index += 1;
  }
}

int32_t Link(TiffPage *page, const CloseDirectory &dir, bool defer) {
  TiffDoc *doc = page->doc;
  uint32_t index = uint32_t(page->index);
  bool insert = ModeOf(page) == MODE_INSERT;
  // The link field that leads to page index: that of page index - 1.
  uint64_t field;
  if (!TiffLinkFieldOfPage(doc, index - 1, &field)) return ERR_SEEK;
  DirectoryUpdate update(doc, index, insert);
  int32_t status = update.Prepare(dir.dirPos);
  if (status != 0) return status;
  // A directory rewritten where it was is already what the link field leads
  // to: that field lies in another page's directory, which is not touched.
  // The first page of a link run is linked by the run's commit.
  bool linked = !insert && index < doc->directory.offsetCount && TiffPageOffset(doc, index) == dir.dirPos;
  if (!linked && !defer) {
    // A directory replaced by this one leaves the chain.
    if (!insert && index < doc->directory.offsetCount) status = TiffClearEndLink(doc);
    // Durable mode: the page is on the disk before the link that publishes
    // it (a link inside a pending run publishes nothing: the commit flushes).
    if (status == 0 && !TiffLinkRunPending(doc)) status = TiffFlushIfDurable(doc);
    if (status == 0) status = TiffWriteLink(doc, field, dir.dirPos);
  }
  if (status != 0) {
    update.Undo();
    return status;
  }
  update.Apply(dir.dirPos, dir.count);
  TiffLinkRunAdded(doc, index, field);
  if (insert) RenumberOpenPages(page);
  return 0;
}

int32_t CloseSteps(TiffPage *page) {
  CloseJpeg jpeg;
  // A page copied whole is written as its tags stand.
  int32_t status = page->verbatim ? 0 : ClosePrepareTags(page, &jpeg);
  if (status != 0) return status;
  // Reading a document page by page closes every page unchanged.
  if (CloseUnchangedReadOnly(page)) return 0;
  CloseDirectory dir;
  status = CloseSelectEntries(page, &dir);
  const bool selected = status == 0;
  if (selected && !ClosePageChanged(page, &dir)) return 0;
  if (status == 0) status = TiffPageLearnNeighbours(page);
  bool defer = false;
  if (status == 0) status = TiffLinkRunAdmit(page, &defer);
  // A read page's directory and values may be rewritten over bytes the chain
  // leads to: those are kept until the page is linked. A new page writes
  // only over its own reserve or past the end of the file.
  if (!PageIsWriting(page)) dir.undo.keepBelow = page->doc->fileEnd;
  if (status == 0) status = ClosePlaceDirectory(page, &dir);
  if (status == 0) {
    CloseApplyJpegOffset(page, jpeg);
    status = CloseWriteDirectory(page, &dir, NextDirectory(page));
  }
  if (status == 0) status = Link(page, dir, defer);
  // A failure puts back what the close wrote over: the file holds the old
  // directory again, with its values and its next field.
  if (status != 0) {
    int32_t undone = CloseUndoWrites(page->doc, &dir.undo, status);
    // A page the host did not change was only being put in normal form: in
    // a file that cannot be written (a URL, a read-only file) it stays as it
    // was read, as in a document opened for reading, and nothing is lost.
    if (selected && undone == status && !CloseHostChanged(page, &dir)) return 0;
    return undone;
  }
  // Durable mode, once linked: the page stands whatever this flush says; its
  // failure tells the host that the link may not survive a crash.
  // A pending link run flushes once, before its commit.
  if (TiffLinkRunPending(page->doc)) return 0;
  return TiffFlushIfDurable(page->doc);
}

}  // namespace

int32_t TiffPageClose(TiffPage *page) {
  TiffDoc *doc = page->doc;
  // A page whose data write failed is not linked: the write's status.
  // A sub-directory's page is written unlinked, and its page leads to it.
  int32_t status = page->sub.depth != 0            ? TiffSubPageClose(page)
                   : page->write.writeFailure != 0 ? page->write.writeFailure
                                                   : CloseSteps(page);
  if (status != 0) doc->lastStatus = status;
  TiffPageFree(page);
  return status;
}

}  // namespace kem

using namespace kem;

extern "C" KEMTIFFN_EXPORT int32_t KEMAPI KemTiffPageClose(KemTiffPage handle) {
  TiffPage *page = TiffPageFromHandle(handle);
  if (page == nullptr) return ERR_BAD_HANDLE;
  DocumentCheck check(page->doc, __func__);
  return TiffPageClose(page);
}
