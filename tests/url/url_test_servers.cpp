// Reading the description of the test servers (url_test_servers.h).
#include "url/url_test_servers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace urltest {

// Turns the fixture's key=value file into one TestServers shared by the whole process and answers
// the tests from it. Get fills the ports and paths on its first call; Missing and Url both go
// through Port, where 0 stands for a server that is not there. ServedFor reads the access log
// afresh instead. ScopedEnv and WriteCountingFile need no server.
const TestServers &TestServers::Get() {
  static const TestServers servers = [] {
    TestServers s;
    // The servers are on this machine: no proxy of the environment applies.
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    const char *file = getenv("KEMTIFFN_URL_SERVERS");
    std::ifstream in(file != nullptr ? file : "");
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first equals sign, so a value may hold more of them; lines without one are
      // skipped.
      size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      s.loaded = true;
      if (key == "DOC_ROOT") s.docRoot = value;
      if (key == "CA_FILE") s.caFile = value;
      if (key == "ACCESS_LOG") s.accessLog = value;
      if (key == "MISSING") s.missing = value;
      if (key == "HTTP_PORT") s.httpPort = atoi(value.c_str());
      if (key == "HTTPS_PORT") s.httpsPort = atoi(value.c_str());
      if (key == "FTP_PORT") s.ftpPort = atoi(value.c_str());
      if (key == "PLAIN_PORT") s.plainPort = atoi(value.c_str());
      if (key == "SILENT_PORT") s.silentPort = atoi(value.c_str());
      if (key == "LIAR_PORT") s.liarPort = atoi(value.c_str());
      if (key == "DRIP_PORT") s.dripPort = atoi(value.c_str());
    }
    return s;
  }();
  return servers;
}

int TestServers::Port(const std::string &server) const {
  if (server == "http") return httpPort;
  if (server == "https") return httpsPort;
  if (server == "ftp") return ftpPort;
  if (server == "plain") return plainPort;
  if (server == "silent") return silentPort;
  if (server == "liar") return liarPort;
  if (server == "drip") return dripPort;
  return 0;
}

std::string TestServers::Missing(const std::string &server) const {
  if (!loaded) return "the url.servers fixture did not run (KEMTIFFN_URL_SERVERS unset)";
  if (Port(server) == 0) return "it did not start (missing: " + missing + ")";
  return "";
}

std::string TestServers::Url(const std::string &server, const std::string &name) const {
  // These four speak plain HTTP on ports of their own; any other name serves as its own scheme.
  bool http = server == "plain" || server == "silent" || server == "liar" || server == "drip";
  std::string scheme = http ? "http" : server;
  return scheme + "://127.0.0.1:" + std::to_string(Port(server)) + "/" + name;
}

// Counts from the start of the log on each call, so a test subtracts two results to measure one
// step. A log that cannot be opened gives zeros.
Served TestServers::ServedFor(const std::string &name) const {
  // Lines: method uri status bytes_sent "range"
  Served served;
  std::ifstream in(accessLog);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string method, uri;
    int status = 0;
    int64_t bytes = 0;
    fields >> method >> uri >> status >> bytes;
    // The whole path must match; the status is not looked at, so failed requests count too.
    if (uri != "/" + name) continue;
    ++served.requests;
    served.bytes += bytes;
  }
  return served;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  const char *old = getenv(name);
  hadValue_ = old != nullptr;
  // A copy, because setenv and unsetenv may invalidate the pointer from getenv.
  if (hadValue_) saved_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_) {
    setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::string WriteCountingFile(const std::string &path, size_t size) {
  std::string bytes(size, '\0');
  // The pattern does not repeat at powers of two: byte 256 is 5, not 0, so data read 256 bytes off
  // shows up.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  kemtest::WriteFileBytes(path, bytes.data(), bytes.size());
  return bytes;
}

} // namespace urltest
