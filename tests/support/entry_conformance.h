// The comparison of a TIFF file as this library reads it with independent
// references: tiffdump's listing for every directory entry (number, type,
// count, value, in file order) and libtiff's raw strips and tiles for the
// data. Differences are matched against a table of deliberate ones
// (tests/conformance/deliberate_differences.tsv); a tally counts what was
// compared and what differed, by kind, for one summary.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/library_view.h"
#include "support/libtiff_units.h"
#include "support/tiffdump_listing.h"

namespace kemtest {

struct Difference {
  std::string kind;  // "value", "page-refused", ... (docs/conformance.md lists them)
  int32_t page = 0;  // 1-based; 0 for the whole file
  uint32_t tag = 0;  // 0 when no tag is concerned
  std::string detail;
};

struct Compared {
  uint64_t pages = 0, entries = 0, bytes = 0;  // bytes: values and strip or tile data
  uint64_t deferred = 0;  // entries whose value was read through KemTiffPageGetData
};

// The entries of every page against tiffdump's listing of the same file.
std::vector<Difference> CompareEntries(const DumpListing &reference, const LibraryDoc &library,
                                       Compared *compared);
// The data of every page against libtiff's raw strips and tiles.
std::vector<Difference> CompareUnits(const LibtiffPages &reference, const LibraryDoc &library,
                                     Compared *compared);

// Rows of "kind <TAB> file patterns <TAB> tag or * <TAB> why"; the patterns
// (shell patterns, comma-separated) match names relative to the corpus, as
// "pillow/x.tif". # starts a comment.
class DifferenceTable {
 public:
  // false when the file cannot be read.
  bool Load(const std::string &path);
  // The row that allows a difference in file, or -1.
  int Allowing(const std::string &file, const Difference &difference) const;

 private:
  struct Row {
    std::string kind, files, tag, why;
  };
  std::vector<Row> rows_;
};

// What the comparisons of several files found.
class ConformanceTally {
 public:
  void AddFile(const std::string &file, const Compared &compared,
               const std::vector<Difference> &differences, const DifferenceTable &table);
  void AddSkipped(const std::string &file, const std::string &why);
  // One line per unexpected difference (at most a few per file), empty when none.
  const std::vector<std::string> &Unexpected() const { return unexpected_; }
  // The summary: files, pages, entries and bytes compared, differences by kind.
  std::string Summary(const std::string &title) const;
  // The summary, printed and written to conformance-summary-<title>.txt in
  // the tests' build folder (build/tests), where CI shows it.
  std::string Report(const std::string &title) const;

 private:
  uint64_t files_ = 0;
  Compared compared_;
  std::map<std::string, uint64_t> allowed_, unexpectedByKind_;
  std::vector<std::string> unexpected_, skipped_;
};

// The comparisons of one file, named file in the summary, added to tally.
void CheckFile(const std::string &path, const std::string &file, const DifferenceTable &table,
               ConformanceTally *tally);

// Where the committed conformance files lie (tests/conformance).
std::string ConformanceDir();

}  // namespace kemtest
