// Documents read through the TIFF driver from URLs: the same pages as from
// the local file, and lazily: a page walk fetches a small part of a large
// document (counted in nginx's access log).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kemtiffn.h"
#include "support/doc_snapshot.h"
#include "support/page_read.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "url/url_test_servers.h"

namespace {

using urltest::ScopedEnv;
using urltest::TestServers;

// Pages of different shapes and strip counts, in the given byte order.
kemtest::TiffBuilder MixedDocument(bool bigEndian) {
  kemtest::TiffBuilder builder(bigEndian);
  builder.AddPage().Gray8(64, 48);
  auto &striped = builder.AddPage().Long(256, {32}).Long(257, {30}).Short(258, {8});
  for (int strip = 0; strip < 3; ++strip) striped.Strip(std::vector<uint8_t>(320, uint8_t(strip)));
  striped.Long(278, {10}).Ascii(270, "second page");
  builder.AddPage().Gray8(300, 200);
  builder.AddPage().Gray8(1, 1);
  return builder;
}

// The document opened for reading from name, or 0.
KemTiffDoc OpenForReading(const std::string &name) {
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return 0;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, name.c_str());
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  if (KemTiffDocOpen(doc) != 0) {
    KemTiffFree(doc);
    return 0;
  }
  return doc;
}

class UrlTiffTest : public ::testing::TestWithParam<const char *> {
protected:
  const TestServers &servers = TestServers::Get();
};

TEST_P(UrlTiffTest, PagesReadAsFromTheLocalFile) {
  const char *server = GetParam();
  REQUIRE_SERVER(servers, server);
  ScopedEnv trust("KEMTIFFN_URL_CA_FILE", servers.caFile.c_str());
  for (bool bigEndian : {false, true}) {
    std::string name = std::string("mixed-") + server + (bigEndian ? "-mm" : "-ii") + ".tif";
    kemtest::TiffBuilder builder = MixedDocument(bigEndian);
    ASSERT_TRUE(builder.WriteTo(servers.Path(name)));
    std::vector<std::string> local = kemtest::PagesAsRead(servers.Path(name));
    ASSERT_EQ(local.size(), 4u);
    EXPECT_EQ(kemtest::PagesAsRead(servers.Url(server, name)), local) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, UrlTiffTest, ::testing::Values("http", "https", "ftp", "plain"),
                         [](const auto &info) { return std::string(info.param); });

// A URL cannot be written: in a document opened with the default open mode
// (read-write), a page the host did not change closes with 0, even one whose
// directory a local file would have put in normal form (out of tag order
// here); a changed page still fails.
TEST(UrlReadWriteTest, AnUnchangedPageClosesWithoutWriting) {
  const TestServers &servers = TestServers::Get();
  REQUIRE_SERVER(servers, "http");
  kemtest::TiffBuilder builder;
  builder.AddPage().Gray8(4, 2).Short(266, {1});
  std::vector<uint8_t> bytes = builder.Build();
  const uint32_t dir = builder.DirOffset(1);
  for (int i = 0; i < 12; ++i) std::swap(bytes[dir + 2 + i], bytes[dir + 14 + i]);
  ASSERT_TRUE(kemtest::WriteFileBytes(servers.Path("unwritable.tif"), bytes.data(), bytes.size()));
  KemTiffDoc doc = 0;
  ASSERT_EQ(KemTiffNew(&doc), 0);
  const std::string url = servers.Url("http", "unwritable.tif");
  KemtTagSetData(KemtListFind(KemTiffDocTags(doc), FileNameTag), 0, KEMT_ASCII, 0, url.c_str());
  ASSERT_EQ(KemTiffDocOpen(doc), 0);
  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  EXPECT_EQ(KemTiffPageClose(page), 0);
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  KemtTagSetOneLong(KemtListFind(KemTiffPageTags(page), 256), 5);
  EXPECT_EQ(KemTiffPageClose(page), ERR_ACCESS);
  KemTiffFree(doc);
}

// 64 pages of 256 KiB, each directory after its data: counting the pages
// costs one small request a page, and page 1's data about its own size.
TEST(UrlLazyTest, PageWalkFetchesASmallPartOfALargeDocument) {
  const TestServers &servers = TestServers::Get();
  REQUIRE_SERVER(servers, "http");
  constexpr int kPages = 64;
  kemtest::TiffBuilder builder;
  for (int page = 0; page < kPages; ++page) builder.AddPage().Gray8(512, 512);
  std::vector<uint8_t> bytes = builder.Build();
  ASSERT_TRUE(builder.WriteTo(servers.Path("large.tif")));
  int64_t size = static_cast<int64_t>(bytes.size());

  KemTiffDoc doc = OpenForReading(servers.Url("http", "large.tif"));
  ASSERT_NE(doc, 0u);
  EXPECT_EQ(KemTiffDocPageCount(doc), kPages);
  urltest::Served counted = servers.ServedFor("large.tif");
  EXPECT_LE(counted.requests, kPages + 2);
  EXPECT_LT(counted.bytes, size / 20) << counted.requests << " requests";

  KemTiffPage page = 0;
  ASSERT_EQ(KemTiffPageOpen(doc, &page, 1, MODE_READ), 0);
  std::string data = kemtest::ReadStream(page, 1 << 16);
  EXPECT_EQ(data, std::string(bytes.begin() + builder.StripOffset(1, 0),
                              bytes.begin() + builder.StripOffset(1, 0) + 512 * 512));
  KemTiffPageClose(page);
  KemTiffFree(doc);
  urltest::Served read = servers.ServedFor("large.tif");
  EXPECT_LT(read.bytes - counted.bytes, 2 * 512 * 512) << read.requests - counted.requests
                                                        << " requests for page 1";
}

// 200 small pages whose directories lie close together: the walk reads on
// where it left off, the runs grow, and the whole count takes few requests.
TEST(UrlLazyTest, CloseDirectoriesCostFewRequests) {
  const TestServers &servers = TestServers::Get();
  REQUIRE_SERVER(servers, "http");
  kemtest::TiffBuilder builder;
  for (int page = 0; page < 200; ++page) builder.AddPage().Gray8(4, 4);
  ASSERT_TRUE(builder.WriteTo(servers.Path("close.tif")));
  KemTiffDoc doc = OpenForReading(servers.Url("http", "close.tif"));
  ASSERT_NE(doc, 0u);
  EXPECT_EQ(KemTiffDocPageCount(doc), 200);
  KemTiffFree(doc);
  EXPECT_LE(servers.ServedFor("close.tif").requests, 4);
}

} // namespace
