// The crash loop: a child process appends, inserts, retags, moves, deletes
// and copies pages of one document (a copy: a run of its own pages copied to
// its end in one link run) and is killed with SIGKILL at a random moment,
// again and again (seeded, so a failing round can be replayed). The child
// reports through a pipe each operation it starts and each one it
// completed. After every kill the document must open here and in libtiff
// without an error, and hold every page the completed operations linked, in
// order and intact; the operation under way at the kill may or may not have
// taken effect, but nothing else, except that a move cut short may leave its
// pages in an order between the old and the new one (every page there, once;
// the chain may end in a loop back to one of them, at which readers stop).
// Rounds alternate the layout and durable mode; the loop runs on a classic
// and on a BigTIFF document.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "support/tiff_snapshot.h"
#include "tiff/write_test_support.h"

namespace {

using namespace writetest;

constexpr uint32_t kSeed = 20261224;
constexpr int kKills = 48;
constexpr int kOperationsPerChild = 400;  // then the child waits to be killed
constexpr uint32_t kIdentityTag = 65000;  // LONG[2]: the page's id, its retag value
constexpr size_t kStripBytes = 40;

enum Kind : uint32_t { Append, InsertFirst, Retag, Move, Delete, CopyRun, kKinds };

// One line of the child's report: an operation started or completed.
struct Report {
  uint32_t done;  // 0 started, 1 completed; 2: the document is open
  uint32_t kind;
  // Append, InsertFirst: the new page's id; Retag, Delete: the page number;
  // Move, CopyRun: the first page of the run
  uint32_t id;
  uint32_t value;     // Retag: the new value; Move, CopyRun: the pages in the run
  uint32_t more = 0;  // Move: the page the run goes in front of
};

struct PageState {
  uint32_t id, value;
  bool operator==(const PageState &other) const { return id == other.id && value == other.value; }
};
using Pages = std::vector<PageState>;

Pages Applied(Pages pages, const Report &op) {
  if (op.kind == Append) pages.push_back({op.id, 0});
  if (op.kind == InsertFirst) pages.insert(pages.begin(), {op.id, 0});
  if (op.kind == Retag && op.id >= 1 && op.id <= pages.size()) pages[op.id - 1].value = op.value;
  if (op.kind == Delete && op.id >= 1 && op.id <= pages.size())
    pages.erase(pages.begin() + (op.id - 1));
  const bool runFits = op.id >= 1 && op.value >= 1 && op.id + op.value - 1 <= pages.size();
  if (op.kind == CopyRun && runFits)
    for (uint32_t i = 0; i < op.value; ++i) pages.push_back(pages[op.id - 1 + i]);
  if (op.kind == Move && runFits && op.more >= 1 && op.more <= pages.size() + 1) {
    auto b = pages.begin();
    if (op.more < op.id)
      std::rotate(b + (op.more - 1), b + (op.id - 1), b + (op.id - 1 + op.value));
    else if (op.more > op.id + op.value)
      std::rotate(b + (op.id - 1), b + (op.id - 1 + op.value), b + (op.more - 1));
  }
  return pages;
}

void SetLong(KemTiffPage page, uint32_t number, uint32_t index, uint32_t value) {
  KemtTag tag = PageTag(page, number);
  if (tag == 0) {
    tag = KemtTagNew(number, KEMT_LONG, TAG_WRITE);
    KemtListInsert(KemTiffPageTags(page), tag);
  }
  KemtTagSetData(tag, index, KEMT_LONG, 1, &value);
}

bool NewPage(KemTiffDoc doc, int32_t index, uint32_t id) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, MODE_INSERT) != 0) return false;
  SetLong(page, ImageWidth, 0, 8);
  SetLong(page, kIdentityTag, 0, id);
  SetLong(page, kIdentityTag, 1, 0);
  const std::string strip = Pattern(kStripBytes, id);
  bool written =
      KemTiffPageWrite(page, strip.data(), int32_t(strip.size())) == int32_t(strip.size());
  return KemTiffPageClose(page) == 0 && written;
}

// Pages first..first + count - 1 of the document copied to its end, linked
// by one write (one page: a plain page copy, which page close links).
bool CopyToEnd(KemTiffDoc doc, int32_t first, int32_t count) {
  if (count == 1) return KemTiffPageCopy(doc, first, doc, 0x7FFF, MODE_INSERT, nullptr) == 0;
  if (KemTiffDocLinkRun(doc, KEMT_RUN_BEGIN, 0) != 0) return false;
  for (int32_t i = 0; i < count; ++i)
    if (KemTiffPageCopy(doc, first + i, doc, 0x7FFF, MODE_INSERT, nullptr) != 0) return false;
  return KemTiffDocLinkRun(doc, KEMT_RUN_COMMIT, 0) == 0;
}

bool RetagPage(KemTiffDoc doc, int32_t index, uint32_t value) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, MODE_READ) != 0) return false;
  SetLong(page, kIdentityTag, 1, value);
  return KemTiffPageClose(page) == 0;
}

KemTiffDoc OpenForRound(const std::string &path, int round) {
  KemTiffDoc doc = OpenDoc(path, false, round % 2 == 1);
  if (doc != 0 && round % 4 >= 2) {
    KemtTag durable = KemtTagNew(DurableWritesTag, KEMT_LONG, 0);
    KemtTagSetOneLong(durable, 1);
    KemtListInsert(KemTiffDocTags(doc), durable);
  }
  return doc;
}

// The child: works on the document until it is killed; never returns.
[[noreturn]] void Child(const std::string &path, int round, int out) {
  auto send = [out](const Report &report) {
    if (write(out, &report, sizeof report) != ssize_t(sizeof report)) _exit(3);
  };
  KemTiffDoc doc = OpenForRound(path, round);
  int32_t pages = doc != 0 ? KemTiffDocPageCount(doc) : -1;
  if (pages < 0) _exit(2);
  send({2, 0, 0, 0});
  std::mt19937 random(kSeed + uint32_t(round));
  for (uint32_t n = 0; n < kOperationsPerChild; ++n) {
    const uint32_t id = uint32_t(round) * 1000 + n + 1;
    Report op{0, uint32_t(random() % kKinds), id, 0};
    if (op.kind >= Retag && pages < 2) op.kind = Append;
    const uint32_t count = uint32_t(pages);
    if (op.kind == Retag) op = {0, Retag, uint32_t(random() % count) + 1, id};
    if (op.kind == Delete) op = {0, Delete, uint32_t(random() % count) + 1, 0};
    if (op.kind == Move || op.kind == CopyRun) {
      const uint32_t first = uint32_t(random() % count) + 1;
      const uint32_t run = 1 + uint32_t(random() % std::min(3u, count - first + 1));
      op = {0, op.kind, first, run};
      // Anywhere but inside the run or right after it.
      const uint32_t outside = count + 1 - run;
      if (op.kind == Move && outside > 1) {
        uint32_t to = uint32_t(random() % (outside - 1)) + 1;  // 1..outside - 1
        op.more = to < first ? to : to + run + 1;
      }
      if (op.kind == Move && op.more == 0) op = {0, Delete, first, 0};
    }
    send(op);
    bool ok = false;
    switch (op.kind) {
      case Append: ok = NewPage(doc, 0x7FFF, id); break;
      case InsertFirst: ok = NewPage(doc, 1, id); break;
      case Retag: ok = RetagPage(doc, int32_t(op.id), op.value); break;
      case Move:
        ok = KemTiffDocPageMove(doc, int32_t(op.id), int32_t(op.id + op.value - 1),
                                int32_t(op.more)) == 0;
        break;
      case Delete: ok = KemTiffDocPageDelete(doc, int32_t(op.id), int32_t(op.id)) == 0; break;
      case CopyRun: ok = CopyToEnd(doc, int32_t(op.id), int32_t(op.value)); break;
    }
    if (!ok) _exit(4);
    if (op.kind == Append || op.kind == InsertFirst) ++pages;
    if (op.kind == Delete) --pages;
    if (op.kind == CopyRun) pages += int32_t(op.value);
    op.done = 1;
    send(op);
  }
  pause();
  _exit(0);
}

// The pages of the document as the library reads them, each checked against
// the strip its id stands for. Empty (with *problem set) when unreadable.
Pages ReadPages(const std::string &path, std::string *problem) {
  Pages pages;
  KemTiffDoc doc = OpenDoc(path);
  int32_t count = doc != 0 ? KemTiffDocPageCount(doc) : -1;
  if (count < 0) *problem = "the document does not open: " + std::to_string(count);
  for (int32_t p = 1; p <= count && problem->empty(); ++p) {
    KemTiffPage page = 0;
    if (KemTiffPageOpen(doc, &page, p, MODE_READ) != 0) {
      *problem = "page " + std::to_string(p) + " does not open";
      break;
    }
    const PageState state{TagValue(page, kIdentityTag, 0), TagValue(page, kIdentityTag, 1)};
    if (ReadStrips(page) != std::vector<std::string>{Pattern(kStripBytes, state.id)})
      *problem =
          "page " + std::to_string(p) + " (id " + std::to_string(state.id) + "): data differs";
    pages.push_back(state);
    KemTiffPageClose(page);
  }
  KemTiffFree(doc);
  return pages;
}

// The operation under way at the kill, for a failure message.
std::string DescribeOp(bool inFlight, const Report &op, bool loopLeft) {
  static const char *const kNames[] = {"append", "insert first", "retag", "move", "delete",
                                       "copy run"};
  std::string text = !inFlight ? "none" : op.kind < kKinds ? kNames[op.kind] : "?";
  if (inFlight)
    text += " id " + std::to_string(op.id) + " value " + std::to_string(op.value) + " more " +
            std::to_string(op.more);
  return text + (loopLeft ? "; the round began with the chain ending in a loop" : "");
}

std::string Describe(const Pages &pages) {
  std::string text;
  for (const PageState &p : pages)
    text += " " + std::to_string(p.id) + ":" + std::to_string(p.value);
  return text;
}

// The document is classic or BigTIFF, as created before the first round.
class CrashLoop : public ::testing::TestWithParam<bool> {};

TEST_P(CrashLoop, KilledWritersLoseNoLinkedPage) {
  if (!kemtest::HaveLibtiff())
    std::cout << "[ NOTE     ] built without libtiff: its reading is not checked\n";
  kemtest::TempDir dir;
  const std::string path = dir.File("crash.tif");
  {
    kemtest::DocSettings settings;
    settings.bigTiff = GetParam();
    KemTiffDoc doc = kemtest::OpenDocument(path, settings);
    ASSERT_NE(doc, 0u);
    KemTiffFree(doc);
  }
  std::mt19937 random(kSeed);
  Pages expected;
  int underWay = 0, tookEffect = 0, completed = 0, cutMoves = 0;
  bool loopLeft = false;
  for (int round = 0; round < kKills; ++round) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      Child(path, round, channel[1]);
    }
    close(channel[1]);
    Report report{};
    // The kill lands while the child works: counted from its first report.
    const bool opened =
        read(channel[0], &report, sizeof report) == ssize_t(sizeof report) && report.done == 2;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    kill(child, SIGKILL);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    Pages done = expected;
    Report started{};
    bool inFlight = false;
    while (read(channel[0], &report, sizeof report) == ssize_t(sizeof report)) {
      if (report.done == 0) {
        started = report;
        inFlight = true;
      } else {
        done = Applied(done, report);
        inFlight = false;
        ++completed;
      }
    }
    close(channel[0]);
    ASSERT_TRUE(opened) << "round " << round << ": the child could not open the document";
    ASSERT_TRUE(WIFSIGNALED(wstatus))
        << "round " << round << ": the child failed, exit " << WEXITSTATUS(wstatus);

    std::string problem;
    const Pages actual = ReadPages(path, &problem);
    ASSERT_EQ(problem, "") << "round " << round;
    const bool took = inFlight && actual == Applied(done, started);
    const bool moving = inFlight && started.kind == Move;
    const bool between = moving && actual.size() == done.size() &&
                         std::is_permutation(actual.begin(), actual.end(), done.begin());
    ASSERT_TRUE(actual == done || took || between)
        << "round " << round << ": pages lost or changed\n  file: " << Describe(actual)
        << "\n  linked:" << Describe(done)
        << "\n  under way: " << DescribeOp(inFlight, started, loopLeft);
    underWay += inFlight ? 1 : 0;
    tookEffect += took ? 1 : 0;
    cutMoves += between && !took && actual != done ? 1 : 0;
    const kemtest::DocSnapshot snapshot = kemtest::SnapshotOfFile(path);
    // A loop left by a move cut short stays until an operation rewrites the
    // last page's link.
    const bool looped = snapshot.fault.rfind("the chain loops back", 0) == 0;
    if (!(looped && (moving || loopLeft))) {
      ASSERT_EQ(snapshot.fault, "") << "round " << round;
    }
    loopLeft = looped;
    const std::string libtiff = kemtest::LibtiffReadsCleanly(path, snapshot.pages.size());
    ASSERT_TRUE(libtiff.empty() || libtiff == "-") << "round " << round << ": " << libtiff;
    expected = actual;
  }
  std::cout << "[ CRASHES  ] " << kKills << " kills survived, " << underWay
            << " of them during an operation (" << tookEffect << " of those took effect, "
            << cutMoves << " moves stopped between their writes), "
            << completed << " operations completed, " << expected.size() << " pages at the end\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashLoop, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "BigTiff" : "Classic"; });

}  // namespace
