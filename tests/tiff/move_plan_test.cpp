// The order of a move's link writes, on a model of the chain: for every move
// on chains of one to eight pages, each prefix of the planned writes is
// applied to the model, and a reader that stops at the first directory it
// meets again must still reach every page; all the writes give the order
// asked for, ending where the chain ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "tiff/tiff_internal.h"

namespace {

// next[k]: the page page k's link leads to (k 0: the header), pages + 1 the
// last link's own value (the end of the chain).
using Chain = std::vector<uint32_t>;

std::vector<uint32_t> Walk(const Chain &next, uint32_t pages) {
  std::vector<uint32_t> order;
  std::vector<bool> seen(pages + 2, false);
  for (uint32_t p = next[0]; p >= 1 && p <= pages && !seen[p]; p = next[p]) {
    seen[p] = true;
    order.push_back(p);
  }
  return order;
}

std::vector<uint32_t> Moved(uint32_t pages, uint32_t first, uint32_t last, uint32_t destination) {
  std::vector<uint32_t> order(pages);
  std::iota(order.begin(), order.end(), 1u);
  auto b = order.begin();
  if (destination < first)
    std::rotate(b + (destination - 1), b + (first - 1), b + last);
  else
    std::rotate(b + (first - 1), b + last, b + (destination - 1));
  return order;
}

TEST(MovePlan, EveryPrefixKeepsEveryPageOnTheChain) {
  size_t moves = 0, fiveWriteMoves = 0;
  for (uint32_t pages = 1; pages <= 8; ++pages) {
    for (uint32_t first = 1; first <= pages; ++first) {
      for (uint32_t last = first; last <= pages; ++last) {
        for (uint32_t destination = 1; destination <= pages + 1; ++destination) {
          if (destination >= first && destination <= last + 1) continue;
          SCOPED_TRACE(testing::Message() << pages << " pages, " << first << "-" << last
                                          << " in front of " << destination);
          kem::MoveLinkWrite writes[kem::kMoveLinkWritesMax];
          const uint32_t n = kem::TiffPlanMoveLinks(pages, first, last, destination, writes);
          ASSERT_GE(n, 3u);
          ASSERT_LE(n, kem::kMoveLinkWritesMax);
          // Three writes whenever the last link is one of the three moved.
          const bool endMoves = destination == pages + 1 || last == pages;
          EXPECT_EQ(n, endMoves ? 3u : 5u);
          ++moves;
          fiveWriteMoves += n == 5;

          Chain next(pages + 1);
          for (uint32_t k = 0; k <= pages; ++k) next[k] = k + 1;
          std::vector<uint32_t> all(pages);
          std::iota(all.begin(), all.end(), 1u);
          for (uint32_t i = 0; i < n; ++i) {
            ASSERT_LE(writes[i].page, pages);
            ASSERT_GE(writes[i].target, 1u);
            ASSERT_LE(writes[i].target, pages + 1);
            next[writes[i].page] = writes[i].target;
            std::vector<uint32_t> reached = Walk(next, pages);
            std::sort(reached.begin(), reached.end());
            EXPECT_EQ(reached, all) << "after write " << i + 1;
          }
          EXPECT_EQ(Walk(next, pages), Moved(pages, first, last, destination));
          // The chain ends as it ended before the move.
          EXPECT_EQ(next[Walk(next, pages).back()], pages + 1);
        }
      }
    }
  }
  EXPECT_EQ(moves, 420u); // every move of one to eight pages
  EXPECT_GT(fiveWriteMoves, 0u);
}

}  // namespace
