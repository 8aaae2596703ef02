// The loopback servers that the url.servers fixture started (url_servers.py):
// their ports, the folder they serve and nginx's access log.
#pragma once

#include <cstdint>
#include <string>

namespace urltest {

struct Served {
  int64_t requests = 0; // requests for the path
  int64_t bytes = 0;    // bytes sent for them, headers included
};

class TestServers {
public:
  // Reads the file named by KEMTIFFN_URL_SERVERS; empty when there is none.
  static const TestServers &Get();

  // Empty when the server (http, https, ftp, plain, liar, drip, silent) runs; else why
  // not, for GTEST_SKIP.
  std::string Missing(const std::string &server) const;
  // scheme://127.0.0.1:port/name for any of the servers.
  std::string Url(const std::string &server, const std::string &name) const;
  int Port(const std::string &server) const;
  // A file in the served folder (written by the test).
  std::string Path(const std::string &name) const { return docRoot + "/" + name; }
  // What nginx's access log records for /name so far.
  Served ServedFor(const std::string &name) const;

  std::string docRoot;
  std::string caFile;
  std::string accessLog;

private:
  int httpPort = 0, httpsPort = 0, ftpPort = 0, plainPort = 0, silentPort = 0, liarPort = 0,
      dripPort = 0;
  std::string missing;
  bool loaded = false;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::string saved_;
  bool hadValue_ = false;
};

// Bytes 0, 1, 2, ... (mod 251) of the given size, written to path.
std::string WriteCountingFile(const std::string &path, size_t size);

} // namespace urltest

// Skips the test with a message when the server is not running.
#define REQUIRE_SERVER(servers, name)                                              \
  do {                                                                             \
    std::string why_ = (servers).Missing(name);                                    \
    if (!why_.empty()) GTEST_SKIP() << "no " << (name) << " test server: " << why_; \
  } while (0)
