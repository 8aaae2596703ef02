// Opening, reading, positioning and writing URL files through the default
// file functions, against the loopback test servers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kemtiffn.h"
#include "platform/file_functions.h"
#include "support/leak_check.h"
#include "support/temp_dir.h"
#include "tiff/tiff_default_io.h"
#include "url/url_test_servers.h"

namespace {

using urltest::ScopedEnv;
using urltest::TestServers;

constexpr const char *kNoClient = "libkemtiffn-no-such-client.so";

class UrlOpenTest : public kemtest::LeakCheckedTest {
protected:
  const TestServers &servers = TestServers::Get();
  IOFns fns = kem::DefaultIOFns();

  int32_t Open(const std::string &name) { return fns.Open(name.c_str(), 0, 0, 0, 0); }
  int32_t OpenAt(const std::string &name, const std::string &base) {
    return kem::FileOpenAt(name.c_str(), base.data(), base.size(), 0);
  }
  // Reads the whole file in pieces of the given size.
  std::string ReadAll(int32_t file, uint32_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
      int32_t got = fns.Read(file, buffer.data(), piece);
      if (got <= 0) {
        EXPECT_EQ(got, 0) << "read failed";
        return out;
      }
      out.append(buffer.data(), static_cast<size_t>(got));
    }
  }
};

struct Scheme {
  const char *server;
  const char *prefix; // replaces the scheme of the URL when set
};

class UrlSchemeTest : public UrlOpenTest, public ::testing::WithParamInterface<Scheme> {};

// Every kind of server, a capitalised prefix included: the size, reads of
// every size at scattered positions, the end, and writing refused.
TEST_P(UrlSchemeTest, ReadsLikeTheLocalFile) {
  const Scheme &scheme = GetParam();
  REQUIRE_SERVER(servers, scheme.server);
  ScopedEnv trust("KEMTIFFN_URL_CA_FILE", servers.caFile.c_str());
  std::string name = std::string("read-") + scheme.server + (scheme.prefix ? "-caps" : "") + ".bin";
  std::string bytes = urltest::WriteCountingFile(servers.Path(name), 200000);
  std::string url = servers.Url(scheme.server, name);
  if (scheme.prefix != nullptr) url = scheme.prefix + url.substr(url.find(':'));

  int32_t file = Open(url);
  ASSERT_GT(file, 0) << url;
  EXPECT_EQ(fns.Seek(file, 0, 2), 200000);
  struct Piece {
    int32_t at;
    uint32_t length;
  } pieces[] = {{0, 8}, {150000, 2}, {16380, 10}, {40000, 70000}, {199990, 100}, {5, 1}};
  for (const Piece &piece : pieces) {
    std::string buffer(piece.length, '\0');
    ASSERT_EQ(fns.Seek(file, piece.at, 0), piece.at);
    int32_t expected = static_cast<int32_t>(std::min<size_t>(piece.length, bytes.size() - piece.at));
    ASSERT_EQ(fns.Read(file, buffer.data(), piece.length), expected) << piece.at;
    EXPECT_EQ(buffer.substr(0, expected), bytes.substr(piece.at, expected)) << piece.at;
  }
  EXPECT_EQ(fns.Seek(file, 0, 0), 0);
  EXPECT_EQ(ReadAll(file, 3000), bytes);
  char byte;
  EXPECT_EQ(fns.Read(file, &byte, 1), 0);
  EXPECT_EQ(fns.Write(file, "x", 1), ERR_ACCESS);
  EXPECT_EQ(fns.Flush(file), 0);
  EXPECT_EQ(fns.Close(file), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, UrlSchemeTest,
                         ::testing::Values(Scheme{"http", nullptr}, Scheme{"http", "HTTP"},
                                           Scheme{"https", nullptr}, Scheme{"https", "HtTpS"},
                                           Scheme{"ftp", nullptr}, Scheme{"ftp", "FTP"},
                                           Scheme{"plain", nullptr}),
                         [](const auto &info) {
                           return std::string(info.param.server) +
                                  (info.param.prefix != nullptr ? "Caps" : "");
                         });

TEST_F(UrlOpenTest, EmptyDocumentOpensAndEndsAtOnce) {
  for (const char *server : {"http", "ftp", "plain"}) {
    if (!servers.Missing(server).empty()) continue;
    std::string name = std::string("empty-") + server + ".bin";
    kemtest::WriteFileBytes(servers.Path(name), "", 0);
    int32_t file = Open(servers.Url(server, name));
    ASSERT_GT(file, 0) << server;
    char byte;
    EXPECT_EQ(fns.Read(file, &byte, 1), 0) << server;
    EXPECT_EQ(fns.Seek(file, 0, 2), 0) << server;
    EXPECT_EQ(fns.Close(file), 0);
  }
}

TEST_F(UrlOpenTest, SeekFollowsTheOrigins) {
  REQUIRE_SERVER(servers, "http");
  urltest::WriteCountingFile(servers.Path("seek.bin"), 1000);
  int32_t file = Open(servers.Url("http", "seek.bin"));
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Seek(file, 10, 0), 10);
  EXPECT_EQ(fns.Seek(file, 5, 1), 15);
  EXPECT_EQ(fns.Seek(file, -1, 2), 999);
  EXPECT_EQ(fns.Seek(file, 7, 9), 7); // any other origin counts from the start
  EXPECT_EQ(fns.Seek(file, -8, 1), ERR_SEEK);
  EXPECT_EQ(fns.Seek(file, 5000, 0), 5000); // past the end: reads give 0
  char byte;
  EXPECT_EQ(fns.Read(file, &byte, 1), 0);
  EXPECT_EQ(fns.Close(file), 0);
}

// The base location: a URL base with a relative name opens the combined URL,
// also when the base comes as the ASCII tag of the Open slot's u3.
TEST_F(UrlOpenTest, RelativeNameAgainstUrlBase) {
  REQUIRE_SERVER(servers, "http");
  ASSERT_EQ(mkdir(servers.Path("dir").c_str(), 0755) == 0 || errno == EEXIST, true);
  std::string bytes = urltest::WriteCountingFile(servers.Path("dir/relative.bin"), 300);
  std::string base = servers.Url("http", "dir/index.html");
  int32_t file = OpenAt("relative.bin", base);
  ASSERT_GT(file, 0);
  EXPECT_EQ(ReadAll(file, 100), bytes);
  EXPECT_EQ(fns.Close(file), 0);

  KemtTag tag = KemtTagNew(2324, KEMT_ASCII, 0);
  ASSERT_NE(tag, 0u);
  std::string dirUrl = servers.Url("http", "dir/");
  ASSERT_EQ(KemtTagSetData(tag, 0, KEMT_ASCII, static_cast<uint32_t>(dirUrl.size() + 1),
                           dirUrl.c_str()),
            0);
  file = fns.Open("relative.bin", 0, 0, tag, 0);
  ASSERT_GT(file, 0);
  EXPECT_EQ(ReadAll(file, 100), bytes);
  EXPECT_EQ(fns.Close(file), 0);
  KemtTagFree(tag);
}

// Whether this process holds libcurl (RTLD_NOLOAD loads nothing).
bool ClientInProcess() {
  for (const char *name : {"libcurl.so.4", "libcurl-gnutls.so.4"}) {
    void *module = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (module != nullptr) {
      dlclose(module);
      return true;
    }
  }
  return false;
}

// A local base never joins a local name, with the client or without it; a
// file: name opens the path after "file://", also under a URL base.
TEST_F(UrlOpenTest, LocalNamesStayLocal) {
  kemtest::TempDir dir;
  std::string bytes = urltest::WriteCountingFile(dir.File("local.bin"), 50);
  std::string base = dir.path() + "/";
  // Run alone (as CTest runs each case), the process has not loaded the
  // client before, and local names with a local base must not load it.
  if (!ClientInProcess()) {
    int32_t file = OpenAt("file://" + dir.File("local.bin"), base);
    ASSERT_GT(file, 0);
    EXPECT_EQ(fns.Close(file), 0);
    EXPECT_EQ(OpenAt("local.bin", base), ERR_OPEN);
    EXPECT_FALSE(ClientInProcess()) << "a local name with a local base loaded the client";
  }
  for (const char *client : {static_cast<const char *>(nullptr), kNoClient}) {
    ScopedEnv library("KEMTIFFN_CURL_LIBRARY", client);
    SCOPED_TRACE(client != nullptr ? "without the client" : "with the client");
    EXPECT_EQ(OpenAt("local.bin", base), ERR_OPEN); // not joined: no such file here
    for (std::string name : {"file://" + dir.File("local.bin"), "FILE://" + dir.File("local.bin")}) {
      int32_t file = OpenAt(name, base);
      ASSERT_GT(file, 0) << name;
      EXPECT_EQ(ReadAll(file, 64), bytes);
      EXPECT_EQ(fns.Close(file), 0);
    }
    int32_t file = OpenAt("file://" + dir.File("local.bin"), "http://127.0.0.1:1/any/");
    ASSERT_GT(file, 0);
    EXPECT_EQ(fns.Close(file), 0);
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int32_t file = OpenAt("local.bin", "/nowhere/");
  EXPECT_GT(file, 0) << "the name opens unchanged, without the base";
  if (file > 0) {
    EXPECT_EQ(fns.Close(file), 0);
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(UrlOpenTest, WithoutTheClientUrlsFailAndLocalFilesOpen) {
  REQUIRE_SERVER(servers, "http");
  urltest::WriteCountingFile(servers.Path("no-client.bin"), 10);
  ScopedEnv library("KEMTIFFN_CURL_LIBRARY", kNoClient);
  EXPECT_EQ(Open(servers.Url("http", "no-client.bin")), ERR_OPEN);
  EXPECT_EQ(Open("ftp://127.0.0.1/no-client.bin"), ERR_OPEN);
  int32_t file = Open(servers.Path("no-client.bin"));
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Close(file), 0);
  // A library that is there but is no URL client counts as missing.
  ScopedEnv other("KEMTIFFN_CURL_LIBRARY", "libc.so.6");
  EXPECT_EQ(Open(servers.Url("http", "no-client.bin")), ERR_OPEN);
}

// Every way an open can fail ends in -4515 and leaves nothing behind.
TEST_F(UrlOpenTest, UnreachableDocumentsFailTheOpen) {
  REQUIRE_SERVER(servers, "http");
  REQUIRE_SERVER(servers, "silent");
  urltest::WriteCountingFile(servers.Path("redirect-target.tif"), 100000);
  ScopedEnv lowSpeed("KEMTIFFN_URL_LOW_SPEED_TIME", "1");
  // A port nobody listens on: a listener bound and closed.
  int refusedPort = 1;
  {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
      refusedPort = ntohs(address.sin_port);
    }
    close(probe);
  }
  std::string cases[] = {
      servers.Url("http", "no-such-document.tif"),        // 404
      servers.Url("https", "redirect-target.tif"),         // certificate not trusted
      servers.Url("ftp", "no-such-document.tif"),          // 550
      "http://127.0.0.1:" + std::to_string(refusedPort) + "/x.tif", // refused
      servers.Url("silent", "x.tif"),                      // answers never: timed out
      servers.Url("http", "to-file"),                      // redirect to a local file
      servers.Url("http", "loop"),                         // endless redirects
      "http://[::1", // no URL at all
  };
  for (const std::string &url : cases) {
    if (url.find(":0/") != std::string::npos) continue; // that server is missing
    EXPECT_EQ(Open(url), ERR_OPEN) << url;
  }
}

// Redirects to http and to ftp are followed once: later ranges go straight to
// where the document was found.
TEST_F(UrlOpenTest, RedirectsAreFollowedOnce) {
  REQUIRE_SERVER(servers, "http");
  std::string bytes = urltest::WriteCountingFile(servers.Path("redirect-target.tif"), 100000);
  for (const char *from : {"to-doc", "to-ftp"}) {
    if (std::string(from) == "to-ftp" && !servers.Missing("ftp").empty()) continue;
    int64_t before = servers.ServedFor(from).requests;
    int32_t file = Open(servers.Url("http", from));
    ASSERT_GT(file, 0) << from;
    EXPECT_EQ(fns.Seek(file, 0, 2), 100000);
    char buffer[16];
    ASSERT_EQ(fns.Seek(file, 90000, 0), 90000);
    ASSERT_EQ(fns.Read(file, buffer, 16), 16);
    EXPECT_EQ(std::string(buffer, 16), bytes.substr(90000, 16));
    EXPECT_EQ(fns.Close(file), 0);
    EXPECT_EQ(servers.ServedFor(from).requests - before, 1) << from;
  }
}

// A read that fails part-way (the document went away) returns ERR_READ.
TEST_F(UrlOpenTest, ReadFailingPartWayReturnsErrRead) {
  REQUIRE_SERVER(servers, "http");
  std::string path = servers.Path("vanishing.bin");
  urltest::WriteCountingFile(path, 300000);
  int32_t file = Open(servers.Url("http", "vanishing.bin"));
  ASSERT_GT(file, 0);
  char small[8];
  EXPECT_EQ(fns.Read(file, small, 8), 8); // the first block came with the open
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(fns.Seek(file, 200000, 0), 200000);
  EXPECT_EQ(fns.Read(file, small, 8), ERR_READ);
  std::string large(100000, '\0');
  EXPECT_EQ(fns.Read(file, large.data(), 100000), ERR_READ);
  EXPECT_EQ(fns.Close(file), 0);
}

TEST_F(UrlOpenTest, OpenReportsExhaustedMemory) {
  REQUIRE_SERVER(servers, "http");
  urltest::WriteCountingFile(servers.Path("memory.bin"), 100);
  std::string url = servers.Url("http", "memory.bin");
  int32_t file = 0;
  kemtest::RunUntilAllocationsSuffice(
      [&] {
        file = Open(url);
        return file > 0 ? 0 : file;
      },
      [&](int32_t status) {
        if (status == 0) fns.Close(file);
      });
}

} // namespace

namespace {

// A server that ignores ranges, with a document larger than the part kept in
// memory: it is fetched once, into a temporary file, and read from there.
TEST_F(UrlOpenTest, WholeDocumentPastTheMemoryPartReadsFromATemporaryFile) {
  REQUIRE_SERVER(servers, "plain");
  constexpr size_t kSize = (size_t{9} << 20) + 123;
  std::string bytes = urltest::WriteCountingFile(servers.Path("whole-large.bin"), kSize);
  int32_t file = Open(servers.Url("plain", "whole-large.bin"));
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Seek(file, 0, 2), static_cast<int32_t>(kSize));
  for (int32_t at : {0, 5000000, static_cast<int32_t>(kSize) - 10}) {
    char buffer[64];
    ASSERT_EQ(fns.Seek(file, at, 0), at);
    int32_t expected = std::min<int32_t>(64, static_cast<int32_t>(kSize) - at);
    ASSERT_EQ(fns.Read(file, buffer, 64), expected);
    EXPECT_EQ(std::string(buffer, expected), bytes.substr(at, expected));
  }
  EXPECT_EQ(fns.Close(file), 0);
}

// URL files are independent: several threads read their own at once.
TEST_F(UrlOpenTest, ThreadsReadTheirOwnUrlFiles) {
  REQUIRE_SERVER(servers, "http");
  std::string bytes = urltest::WriteCountingFile(servers.Path("threads.bin"), 100000);
  std::string url = servers.Url("http", "threads.bin");
  std::vector<std::string> read(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < read.size(); ++t) {
    threads.emplace_back([&, t] {
      int32_t file = Open(url);
      if (file <= 0) return;
      read[t] = ReadAll(file, 1000 + 700 * static_cast<uint32_t>(t));
      fns.Close(file);
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (const std::string &one : read) EXPECT_EQ(one, bytes);
}

// Replies that are not the range asked for never pass as data; a size past
// 2^31 - 1 is beyond the 32-bit Seek and reached through the 64-bit one,
// with ranged reads on both sides of 2^31.
TEST_F(UrlOpenTest, WrongRangeRepliesFail) {
  REQUIRE_SERVER(servers, "liar");
  for (const char *path : {"wrong-start", "too-long", "no-range-header"}) {
    EXPECT_EQ(Open(servers.Url("liar", path)), ERR_OPEN) << path;
  }
  int32_t file = Open(servers.Url("liar", "huge"));
  ASSERT_GT(file, 0);
  EXPECT_EQ(fns.Seek(file, 0, 2), ERR_SEEK);
  int64_t position = 0;
  EXPECT_EQ(kem::FileSeek64(file, 0, 2, &position), 0);
  EXPECT_EQ(position, int64_t{1} << 40);
  char buffer[100];
  ASSERT_EQ(kem::FileSeek64(file, INT32_MAX - 10, 0, &position), 0);
  EXPECT_EQ(fns.Read(file, buffer, 100), 100) << "across 2^31";
  ASSERT_EQ(kem::FileSeek64(file, (int64_t{1} << 40) - 10, 0, &position), 0);
  EXPECT_EQ(fns.Read(file, buffer, 100), 10);
  EXPECT_EQ(fns.Read(file, buffer, 100), 0);
  EXPECT_EQ(fns.Close(file), 0);
}

} // namespace

// Replies that never finish are bounded: a request must end within its
// budget (the base of the connect and low-speed times, plus the bytes asked
// or received at the floor rate), and a whole document is kept only up to
// the spool limit. Small settings keep each case to a few seconds; without
// the bounds the first two would run for minutes or forever, and the last
// would spool gigabytes.
TEST_F(UrlOpenTest, SlowAndEndlessRepliesEndWithinTheirBounds) {
  REQUIRE_SERVER(servers, "drip");
  ScopedEnv connect("KEMTIFFN_URL_CONNECT_TIMEOUT", "1");
  ScopedEnv lowSpeed("KEMTIFFN_URL_LOW_SPEED_TIME", "1");
  ScopedEnv spool("KEMTIFFN_URL_SPOOL_LIMIT", "1048576");
  for (const char *path : {"drip-206", "drip-200", "endless-200"}) {
    EXPECT_EQ(Open(servers.Url("drip", path)), ERR_OPEN) << path;
  }
}

// The spool limit also bounds a range-less server's real document, and a
// document within it opens as before.
TEST_F(UrlOpenTest, SpoolLimitBoundsAWholeDocument) {
  REQUIRE_SERVER(servers, "plain");
  std::string bytes = urltest::WriteCountingFile(servers.Path("spooled.bin"), 200000);
  {
    ScopedEnv spool("KEMTIFFN_URL_SPOOL_LIMIT", "199999");
    EXPECT_EQ(Open(servers.Url("plain", "spooled.bin")), ERR_OPEN);
  }
  ScopedEnv spool("KEMTIFFN_URL_SPOOL_LIMIT", "200000");
  int32_t file = Open(servers.Url("plain", "spooled.bin"));
  ASSERT_GT(file, 0);
  EXPECT_EQ(ReadAll(file, 65536), bytes);
  EXPECT_EQ(fns.Close(file), 0);
}
