/*
 * Checks one TIFF file as the library reads it against tiffdump's listing and libtiff's raw units,
 * and sums up many such files. CheckFile drives it: it reads the file through LibraryView twice,
 * runs CompareEntries and CompareUnits, and hands the joined differences to
 * ConformanceTally::AddFile, which looks each one up in a DifferenceTable loaded beforehand. The
 * compare functions return differences as data and add to counters the caller owns, so a mismatch
 * does not stop the run. Summary and Report turn the tally into text.
 */
#include "support/entry_conformance.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "kemtiffn.h"
#include "support/tiff_snapshot.h"

namespace kemtest {
namespace {

std::string Number(uint64_t n) {
  return std::to_string(n);
}

// tiffdump prints nothing for a value it could not read (past the end of the
// file); count and width say that there was one.
bool ReferenceUnread(const DumpEntry &e) {
  // An entry with no elements to print also has an empty value; the last condition keeps it from
  // passing for a failed read.
  return e.value.empty() && !e.truncated && PrintedElements(e.type, e.count) > 0;
}

// The reference's entries as a tag list holds them: in tag order, of two
// entries with one number the later one.
std::vector<DumpEntry> AsTagList(const std::vector<DumpEntry> &entries) {
  std::vector<DumpEntry> sorted = entries;
  // The sort must be stable so that equal numbers stay in file order. Tags 258 (a), 256, 258 (b)
  // become 256, 258 (a), 258 (b), and the loop keeps 256 and 258 (b).
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DumpEntry &a, const DumpEntry &b) { return a.tag < b.tag; });
  std::vector<DumpEntry> kept;
  for (size_t i = 0; i < sorted.size(); ++i)
    if (i + 1 == sorted.size() || sorted[i + 1].tag != sorted[i].tag) kept.push_back(sorted[i]);
  return kept;
}

// Reports at most one difference per entry, since each failed check returns. Type and count come
// first because the value texts are only comparable once those agree. The entry is counted before
// the checks, so compared->entries includes entries that differ, while bytes and deferred grow
// only for matching values.
void CompareEntry(const DumpEntry &want, const LibraryTag &got, int32_t page,
                  std::vector<Difference> *out, Compared *compared) {
  ++compared->entries;
  auto differ = [&](const char *kind, const std::string &detail) {
    out->push_back({kind, page, want.tag, detail});
  };
  if (got.type != want.type) return differ("type", Number(got.type) + " for " + Number(want.type));
  if (got.count != want.count)
    return differ("count", Number(got.count) + " for " + Number(want.count));
  const bool unread = ReferenceUnread(want);
  if (got.readStatus != 0 && unread) return;  // neither finds the value in the file
  if (got.readStatus != 0)
    return differ("value-unread", "read status " + std::to_string(got.readStatus));
  if (unread) return differ("value", "tiffdump could not read a value this library read");
  if (got.value != want.value)
    return differ("value",
                  "<" + got.value.substr(0, 60) + "> for <" + want.value.substr(0, 60) + ">");
  compared->bytes +=
      uint64_t{PrintedElements(want.type, want.count)} * TiffdumpTypeWidth(want.type);
  if ((got.flags & TAG_DEFERRED) != 0) ++compared->deferred;
}

// Offset and entry count are checked before the open status, so a refused page still reports them;
// its tags are not compared and it is not counted in compared->pages.
void ComparePage(const DumpDirectory &want, const LibraryPage &got, int32_t page,
                 std::vector<Difference> *out, Compared *compared) {
  if (got.directory != want.offset)
    out->push_back(
        {"directory-offset", page, 0, Number(got.directory) + " for " + Number(want.offset)});
  if (got.entryCount < 0 || size_t(got.entryCount) != want.entries.size())
    out->push_back({"entry-count", page, 0,
                    std::to_string(got.entryCount) + " for " + Number(want.entries.size())});
  if (got.openStatus != 0) {
    out->push_back({"page-refused", page, 0, "status " + std::to_string(got.openStatus)});
    return;
  }
  ++compared->pages;
  // Looks at the reference's own file order and reports only the first descent: 256, 259, 258, 257
  // gives one "unsorted", for tag 258.
  for (size_t i = 1; i < want.entries.size(); ++i) {
    const uint32_t before = want.entries[i - 1].tag, tag = want.entries[i].tag;
    if (tag < before) {
      out->push_back({"unsorted", page, tag, "after " + Number(before)});
      break;
    }
  }
  std::vector<uint32_t> numbers;
  for (const DumpEntry &e : want.entries) numbers.push_back(e.tag);
  std::sort(numbers.begin(), numbers.end());
  // The second condition holds only at the end of a run of equal numbers, so 258, 258, 258 is
  // reported once, at i = 2.
  for (size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] == numbers[i - 1] && (i + 1 == numbers.size() || numbers[i + 1] != numbers[i]))
      out->push_back({"duplicate", page, numbers[i], "the later entry is the tag"});

  const std::vector<DumpEntry> expected = AsTagList(want.entries);
  // Merges two lists in tag order; the smaller number is the one the other side lacks. Expected
  // 256, 257, 259 against 256, 258, 259 compares 256, reports 257 missing and 258 extra, then
  // compares 259.
  size_t w = 0, g = 0;
  while (w < expected.size() || g < got.tags.size()) {
    if (g < got.tags.size() && g > 0 && got.tags[g].tag <= got.tags[g - 1].tag)
      out->push_back({"list-order", page, got.tags[g].tag, "the tag list is not in tag order"});
    if (g == got.tags.size() || (w < expected.size() && expected[w].tag < got.tags[g].tag)) {
      out->push_back({"missing", page, expected[w].tag, "no tag for the entry"});
      ++w;
    } else if (w == expected.size() || got.tags[g].tag < expected[w].tag) {
      out->push_back({"extra", page, got.tags[g].tag, "a tag without an entry"});
      ++g;
    } else {
      CompareEntry(expected[w++], got.tags[g++], page, out, compared);
    }
  }
}

size_t TotalSize(const RawUnits &units) {
  size_t total = 0;
  for (const std::string &unit : units) total += unit.size();
  return total;
}

}  // namespace

std::vector<Difference> CompareEntries(const DumpListing &reference, const LibraryDoc &library,
                                       Compared *compared) {
  std::vector<Difference> out;
  if (library.openStatus != 0) {
    out.push_back({"document-refused", 0, 0, "status " + std::to_string(library.openStatus)});
    return out;
  }
  if (reference.directories.size() != library.pages.size())
    out.push_back({"pages", 0, 0,
                   Number(library.pages.size()) + " for " + Number(reference.directories.size())});
  // Pages are paired by position as far as both sides go, so 3 pages against 5 still compares
  // pages 1 to 3.
  const size_t common = std::min(reference.directories.size(), library.pages.size());
  for (size_t p = 0; p < common; ++p)
    ComparePage(reference.directories[p], library.pages[p], int32_t(p + 1), &out, compared);
  return out;
}

std::vector<Difference> CompareUnits(const LibtiffPages &reference, const LibraryDoc &library,
                                     Compared *compared) {
  std::vector<Difference> out;
  if (!reference.opened || library.openStatus != 0) return out;  // nothing to compare with
  if (reference.pages.size() != library.pages.size())
    out.push_back(
        {"data-pages", 0, 0,
         Number(library.pages.size()) + " for libtiff's " + Number(reference.pages.size())});
  const size_t common = std::min(reference.pages.size(), library.pages.size());
  for (size_t p = 0; p < common; ++p) {
    const LibraryPage &got = library.pages[p];
    if (got.openStatus != 0) continue;  // a difference of its own
    const RawUnits &want = reference.pages[p];
    const int32_t page = int32_t(p + 1);
    if (got.units == want) {
      compared->bytes += TotalSize(want);
      continue;
    }
    // libtiff makes a strip array shorter than ImageLength and RowsPerStrip
    // ask for as long as they ask, with empty strips the file does not list;
    // this library delivers the units the file lists.
    if (got.units.size() < want.size() && RawUnits(want.begin(), want.begin() + got.units.size()) ==
                                              got.units &&
        std::all_of(want.begin() + got.units.size(), want.end(),
                    [](const std::string &u) { return u.empty(); })) {
      // With 5 units from libtiff and 3 from the library, the first 3 equal and the last 2 empty,
      // this reads "2 empty units past the 3 listed". The size test leads the condition so that
      // the iterators stay inside want.
      out.push_back({"unlisted-units", page, 0,
                     Number(want.size() - got.units.size()) + " empty units past the " +
                         Number(got.units.size()) + " listed"});
      compared->bytes += TotalSize(got.units);
      continue;
    }
    if (got.units.size() != want.size()) {
      out.push_back(
          {"units", page, 0, Number(got.units.size()) + " for libtiff's " + Number(want.size())});
      continue;
    }
    // Stops at the first differing unit, and the page then adds nothing to bytes. The two sizes in
    // the detail can be equal, since contents are compared. Units are numbered from 0, pages from
    // 1.
    for (size_t u = 0; u < want.size(); ++u)
      if (got.units[u] != want[u]) {
        out.push_back({"unit-bytes", page, 0,
                       "unit " + Number(u) + ": " + Number(got.units[u].size()) + " bytes for " +
                           Number(want[u].size())});
        break;
      }
  }
  return out;
}

bool DifferenceTable::Load(const std::string &path) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream s(line);
    // Empty fields are dropped, so several tabs in a row separate like one. A line becomes a row
    // only when exactly four fields remain.
    for (std::string field; std::getline(s, field, '\t');)
      if (!field.empty()) fields.push_back(field);
    if (fields.size() == 4) rows_.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return true;
}

// The first matching row in load order wins. Page and detail are not looked at, so a row covers
// its kind of difference on any page of the file.
int DifferenceTable::Allowing(const std::string &file, const Difference &difference) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row &row = rows_[i];
    if (row.kind != difference.kind) continue;
    // Tags are compared as decimal text: a row needs 258, not 0x102. A difference without a tag
    // carries 0.
    if (row.tag != "*" && row.tag != std::to_string(difference.tag)) continue;
    std::stringstream patterns(row.files);
    for (std::string pattern; std::getline(patterns, pattern, ',');)
      if (fnmatch(pattern.c_str(), file.c_str(), 0) == 0) return int(i);
  }
  return -1;
}

void ConformanceTally::AddFile(const std::string &file, const Compared &compared,
                               const std::vector<Difference> &differences,
                               const DifferenceTable &table) {
  ++files_;
  compared_.pages += compared.pages;
  compared_.entries += compared.entries;
  compared_.bytes += compared.bytes;
  compared_.deferred += compared.deferred;
  int shown = 0;
  for (const Difference &d : differences) {
    if (table.Allowing(file, d) >= 0) {
      ++allowed_[d.kind];
      continue;
    }
    // Each unexpected difference is counted, but only the first five of a file get a line: eight
    // give five lines and counts that sum to eight. Allowed ones do not use up the five.
    ++unexpectedByKind_[d.kind];
    if (shown++ < 5)
      unexpected_.push_back(file + " page " + std::to_string(d.page) +
                            (d.tag != 0 ? " tag " + std::to_string(d.tag) : std::string()) + ": " +
                            d.kind + " (" + d.detail + ")");
  }
}

void ConformanceTally::AddSkipped(const std::string &file, const std::string &why) {
  skipped_.push_back(file + ": " + why);
}

std::string ConformanceTally::Summary(const std::string &title) const {
  std::string text = title + ": " + Number(files_) + " files, " + Number(compared_.pages) +
                     " pages, " + Number(compared_.entries) + " entries and " +
                     Number(compared_.bytes) + " bytes compared (" + Number(compared_.deferred) +
                     " values read from the file through KemTiffPageGetData)\n";
  auto kinds = [](const std::map<std::string, uint64_t> &counts) {
    std::string line;
    for (const auto &[kind, n] : counts) line += " " + kind + " " + Number(n);
    return line.empty() ? std::string(" none") : line;
  };
  text += "  deliberate differences (in the table):" + kinds(allowed_) + "\n";
  text += "  differences not in the table:" + kinds(unexpectedByKind_) + "\n";
  for (const std::string &line : unexpected_) text += "    " + line + "\n";
  for (const std::string &line : skipped_) text += "  not compared: " + line + "\n";
  return text;
}

std::string ConformanceTally::Report(const std::string &title) const {
  const std::string text = Summary(title);
  std::printf("%s", text.c_str());
  std::string stem;
  // Everything but letters and digits becomes a dash, so "Pillow, raw" gives "Pillow--raw". The
  // cast is needed because isalnum is undefined for most negative char values.
  for (char c : title) stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  std::ofstream(std::string(KEMTIFFN_TESTS_BINARY_DIR) + "/conformance-summary-" + stem + ".txt")
      << text;
  return text;
}

void CheckFile(const std::string &path, const std::string &file, const DifferenceTable &table,
               ConformanceTally *tally) {
  const DumpListing listing = TiffdumpListing(path);
  if (!listing.ran) {
    tally->AddSkipped(file, "tiffdump does not read it");
    return;
  }
  const LibraryDoc library = LibraryView(path, MODE_READ | MODE_RAW, /*withData=*/true);
  Compared compared;
  std::vector<Difference> differences = CompareEntries(listing, library, &compared);
  const LibtiffPages units = LibtiffRawUnits(path);
  // CompareUnits returns nothing for an unopened reference, so this note is what records that the
  // data went unchecked; the entries still reach AddFile.
  if (!units.opened && HaveLibtiff())
    tally->AddSkipped(file, "libtiff does not open it: data not compared");
  const std::vector<Difference> data = CompareUnits(units, library, &compared);
  differences.insert(differences.end(), data.begin(), data.end());
  // Again with every value but the strip and tile arrays left in the file,
  // so that KemTiffPageGetData reads them all (in the file's byte order).
  Compared deferred;
  const LibraryDoc inFile = LibraryView(path, MODE_READ | MODE_RAW, false, /*loadLimit=*/0);
  // A page refused in both passes is reported once. The kind test must precede the index, because
  // whole-file differences carry page 0.
  for (Difference d : CompareEntries(listing, inFile, &deferred))
    if (d.kind != "page-refused" || library.pages[size_t(d.page - 1)].openStatus == 0) {
      d.detail = "all values in the file: " + d.detail;
      differences.push_back(d);
    }
  // Only this count is carried over; adding the second pass's pages, entries and bytes would count
  // the file twice.
  compared.deferred += deferred.deferred;
  tally->AddFile(file, compared, differences, table);
}

std::string ConformanceDir() {
  return std::string(KEMTIFFN_TESTS_SOURCE_DIR) + "/conformance";
}

}  // namespace kemtest
