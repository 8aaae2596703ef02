// The order of a page move's link writes. Each write changes the link field
// of one page, and a process stopped after any of them leaves the chain as
// the writes so far made it; so the order is chosen such that after every
// prefix each page is still on the chain as a reader walks it, stopping at
// the first directory it meets again.
//
// In a chain that ends in an ordinary last page, changing any link but the
// last page's drops the pages between its old and new target, or closes a
// loop that hides those after it. So the first write always goes to the
// chain's last link, which may lead back to any page without hiding one:
//   - a run moved to the end, or moved from the end, has the last link among
//     its three: that link goes first, and the other two follow in the
//     cycle's order (three writes);
//   - any other move borrows the last page's link: it first leads back to
//     the page the next write cuts off, the three links follow, and it gets
//     its old value back last (five writes).
// The model over every prefix is in tests/tiff/move_plan_test.cpp.
#include "tiff/tiff_internal.h"

namespace kem {

uint32_t TiffPlanMoveLinks(uint32_t pages, uint32_t first, uint32_t last, uint32_t destination,
                           MoveLinkWrite writes[kMoveLinkWritesMax]) {
  const uint32_t end = pages + 1; // the value the last link holds
  uint32_t n = 0;
  auto put = [&](uint32_t page, uint32_t target) { writes[n++] = {page, target}; };
  if (destination > last + 1) { // forward: X R M Y becomes X M R Y
    const bool toEnd = destination == end;
    if (!toEnd) put(pages, first);
    if (toEnd) put(destination - 1, first);
    put(first - 1, last + 1);
    put(last, destination);
    if (!toEnd) {
      put(destination - 1, first);
      put(pages, end);
    }
  } else { // backward: X M R Y becomes X R M Y
    const bool fromEnd = last == pages;
    put(fromEnd ? last : pages, destination);
    put(destination - 1, first);
    put(first - 1, last + 1);
    if (!fromEnd) {
      put(last, destination);
      put(pages, end);
    }
  }
  return n;
}

} // namespace kem
