// URL names are encoded, resolved and opened as URLs or fail: they never
// fall back to a local path, and creating one never makes a local file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "kemtiffn.h"
#include "platform/file_functions.h"
#include "platform/url_name.h"
#include "support/leak_check.h"
#include "support/temp_dir.h"
#include "tiff/tiff_default_io.h"
#include "url/url_test_servers.h"

namespace {

using urltest::ScopedEnv;
using urltest::TestServers;

// Runs the test in a fresh working directory, so that a name taken for a
// local path finds the decoy files the test puts there.
class UrlNamesTest : public kemtest::LeakCheckedTest {
protected:
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }

  int32_t OpenAt(const std::string &name, const std::string &base) {
    return kem::FileOpenAt(name.c_str(), base.data(), base.size(), 0);
  }
  std::string ReadAll(int32_t file) {
    std::string out(1000, '\0');
    int32_t got = fns_.Read(file, out.data(), 1000);
    EXPECT_GE(got, 0);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    EXPECT_EQ(fns_.Close(file), 0);
    return out;
  }

  const TestServers &servers = TestServers::Get();
  kemtest::TempDir work_;
  IOFns fns_ = kem::DefaultIOFns();
  char previous_[PATH_MAX] = {};
};

struct EncodeCase {
  const char *text;
  const char *encoded;
};

TEST(UrlNameEncoding, EncodesWhatAUrlMayNotHold) {
  const EncodeCase cases[] = {
      {"http://h/my dir/a b.tif", "http://h/my%20dir/a%20b.tif"},
      {"100%.tif", "100%25.tif"},         // a '%' that begins no escape
      {"%41%2f.tif", "%41%2f.tif"},       // escapes stay as written
      {"a%4", "a%254"},                   // cut escape at the end
      {"x\xc3\xa9{|}.tif", "x%C3%A9%7B%7C%7D.tif"},
      {"?q=1#f", "?q=1#f"},               // reserved characters keep their meaning
  };
  for (const EncodeCase &c : cases) {
    char out[kem::kUrlNameSize];
    ASSERT_TRUE(kem::EncodeUrlText(c.text, strlen(c.text), out)) << c.text;
    EXPECT_STREQ(out, c.encoded);
  }
  // The limit counts the encoded form: 341 spaces take 1023 characters.
  char out[kem::kUrlNameSize];
  std::string spaces(341, ' ');
  EXPECT_TRUE(kem::EncodeUrlText(spaces.data(), spaces.size(), out));
  spaces += ' ';
  EXPECT_FALSE(kem::EncodeUrlText(spaces.data(), spaces.size(), out));
}

// A base and a name with spaces are encoded and served, never replaced by
// the local file of the same name.
TEST_F(UrlNamesTest, SpacesInBaseAndNameAreEncoded) {
  REQUIRE_SERVER(servers, "http");
  ASSERT_TRUE(mkdir(servers.Path("my dir").c_str(), 0755) == 0 || errno == EEXIST);
  std::string served = urltest::WriteCountingFile(servers.Path("my dir/x b.bin"), 300);
  ASSERT_TRUE(kemtest::WriteFileBytes("x b.bin", "local", 5));
  EXPECT_EQ(ReadAll(OpenAt("x b.bin", servers.Url("http", "my dir/"))), served);
  EXPECT_EQ(ReadAll(OpenAt(servers.Url("http", "my dir/x b.bin"), "")), served);
  EXPECT_EQ(ReadAll(OpenAt("x%20b.bin", servers.Url("http", "my%20dir/"))), served);
}

// Names that are URLs, or lie under a URL base, and cannot be made into a
// URL (too long when resolved, no client) fail with ERR_OPEN although a
// local file of that name exists.
TEST_F(UrlNamesTest, AnUnformableUrlIsNeverALocalPath) {
  // A relative path of 1,105 characters that exists here.
  std::string longName;
  for (int part = 0; part < 5; ++part) {
    longName += std::string(220, static_cast<char>('a' + part));
    if (part == 4) break;
    ASSERT_EQ(mkdir(longName.c_str(), 0755), 0);
    longName += "/";
  }
  ASSERT_TRUE(kemtest::WriteFileBytes(longName, "local", 5));
  ASSERT_TRUE(kemtest::WriteFileBytes("x.bin", "local", 5));
  EXPECT_EQ(OpenAt(longName, "http://127.0.0.1:1/dir/"), ERR_OPEN);
  std::string longUrl = "http://127.0.0.1:1/" + std::string(1100, 'u');
  EXPECT_EQ(OpenAt(longUrl, ""), ERR_OPEN);
  {
    ScopedEnv library("KEMTIFFN_CURL_LIBRARY", "libkemtiffn-no-such-client.so");
    EXPECT_EQ(OpenAt("x.bin", "http://127.0.0.1:1/dir/"), ERR_OPEN);
    // A file: name stays a local path under a URL base, without the client too.
    int32_t file = OpenAt("file://" + work_.File("x.bin"), "http://127.0.0.1:1/dir/");
    ASSERT_GT(file, 0);
    EXPECT_EQ(ReadAll(file), "local");
  }
}

// The default open mode creates a missing document; a URL name, or a name
// under a URL base, is refused with ERR_ACCESS and no local file appears.
TEST_F(UrlNamesTest, CreatingAUrlNameMakesNoLocalFile) {
  ScopedEnv library("KEMTIFFN_CURL_LIBRARY", "libkemtiffn-no-such-client.so");
  KemtTag base = KemtTagNew(BaseLocationTag, KEMT_ASCII, 0);
  ASSERT_NE(base, 0u);
  const char baseText[] = "http://127.0.0.1:1/dir/";
  ASSERT_EQ(KemtTagSetData(base, 0, KEMT_ASCII, sizeof baseText, baseText), 0);
  struct Case {
    const char *name;
    KemtTag base;
  } cases[] = {{"http:missing.tif", 0}, {"FTP:missing.tif", 0}, {"missing.tif", base}};
  for (const Case &c : cases) {
    KemTiffDoc doc = 0;
    ASSERT_EQ(KemTiffNew(&doc), 0);
    KemtList settings = KemTiffDocTags(doc);
    KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0, c.name);
    KemtTagSetOneLong(KemtListFind(settings, BaseLocationTag), c.base);
    EXPECT_EQ(KemTiffDocOpen(doc), ERR_ACCESS) << c.name;
    EXPECT_EQ(KemTiffFree(doc), 0);
    struct stat status;
    EXPECT_NE(stat(c.name, &status), 0) << c.name << " was made locally";
  }
  // The platform's own Create refuses a URL name too.
  EXPECT_EQ(kem::FileCreate("https:x.tif", 0, 0, 0, 0), ERR_ACCESS);
  KemtTagFree(base);
}

} // namespace
