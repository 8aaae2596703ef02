// What a reader sees of a document, page by page, for tests that check that a
// failed operation changed nothing (or exactly what it should):
//
//   std::vector<std::string> before = kemtest::PagesAsRead(path);
//   ... an operation that fails ...
//   EXPECT_EQ(kemtest::PagesAsRead(path), before);
//   EXPECT_EQ(kemtest::LibtiffCheck(path), "") ;   // libtiff reads it cleanly
//
// Each page is one string: every tag with its number, type, count and value
// bytes (values left in the file read through KemTiffPageGetData), then every
// strip or tile as read. The document is opened for reading with the default
// file functions, so what counts is what the file holds.
#pragma once

#include <string>
#include <vector>

namespace kemtest {

// One string per page of the chain; a page that cannot be opened is recorded
// as its status, a document that cannot be opened as one "open: status" entry.
std::vector<std::string> PagesAsRead(const std::string &path);

// Empty when libtiff reads every directory of path without an error (or
// libtiff is not there); else the first error and the directories read.
std::string LibtiffCheck(const std::string &path);

} // namespace kemtest
