// What a document holds, read three ways, for tests that damage the writing
// of a document (failing file functions, killed processes) and then check
// that nothing linked before was lost:
//   - SnapshotOf: the pages of a file's bytes as a strict reader of its own
//     finds them (no library code involved), byte for byte;
//   - LibraryReadsBack: the library with its default file functions opens the
//     document and delivers every page's strips as the snapshot holds them;
//   - LibtiffReadsCleanly: libtiff reads every directory and strip without a
//     single error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kemtest {

// One page of the chain: its directory (entry count and entries, without the
// next field), every out-of-line value and every strip (or tile), as bytes.
struct PageSnapshot {
  uint32_t offset = 0;
  std::string directory;
  std::vector<std::string> values;
  std::vector<std::string> strips;
  bool operator==(const PageSnapshot &other) const {
    return directory == other.directory && values == other.values && strips == other.strips;
  }
};

struct DocSnapshot {
  bool exists = false;  // the file is there (and at least as long as a header)
  std::string fault;    // what a strict reader objects to; empty when nothing
  std::vector<PageSnapshot> pages;
};

// The pages of a file's bytes. A chain that loops, a directory or value
// beyond the end of the file, a strip outside it: recorded in fault.
DocSnapshot SnapshotOf(const std::string &bytes);
DocSnapshot SnapshotOfFile(const std::string &path);

// Empty when actual holds exactly the pages of expected, in order; else what
// differs, in a line.
std::string SnapshotDifference(const DocSnapshot &expected, const DocSnapshot &actual);

// Empty when a fresh TiffDoc with the default file functions, opened for
// reading, counts expected's pages and reads each page's strips as expected
// holds them; else what went wrong.
std::string LibraryReadsBack(const std::string &path, const DocSnapshot &expected);

// Empty when libtiff reads pages directories and every strip of each without
// an error; else the first error. "-" when the tests were built without
// libtiff (callers say so).
std::string LibtiffReadsCleanly(const std::string &path, size_t pages);
// libtiff reads every directory of path (and, with decode, every strip or
// tile of each, as tiffinfo -D does); the first error, empty when none (or
// without libtiff). directories: how many it read.
std::string LibtiffWalk(const std::string &path, bool decode, size_t *directories);
bool HaveLibtiff();

}  // namespace kemtest
