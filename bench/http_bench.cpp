// A document over http: the page count and page 1's data of a 100 MiB
// document of 200 pages (one 512 KiB strip each) served by nginx on loopback,
// read by this library from its URL, against GDAL's /vsicurl/ (gdalinfo
// -checksum: it lists every page as a subdataset and reads page 1's data)
// and against downloading the whole document with curl, in the same run.
// The bytes and requests are nginx's own count, from its access log.
//
// nginx, gdalinfo and curl come from PATH (nginx also from /usr/sbin); a case
// whose program is missing is skipped, and so is this library's case when no
// libcurl can be loaded. The server is started for this run and stopped at
// its end. KEMTIFFN_BENCH_HTTP_PAGES shrinks the document.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_document.h"
#include "bench_process.h"
#include "bench_report.h"
#include "kemtiffn.h"

namespace {

const bench::Shape kShape{"http", bench::Sized("KEMTIFFN_BENCH_HTTP_PAGES", 200), 512 * 1024};

double DocumentBytes() { return double(kShape.pages) * kShape.stripBytes; }

// Finds program in PATH (and /usr/sbin); empty when it is not there.
std::string Which(const std::string &program) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + program;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// A port free at the moment of asking.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// nginx serving the document folder on loopback, for the life of the program.
class Server {
public:
  bool Start() {
    const std::string nginx = Which("nginx");
    if (nginx.empty()) return false;
    prefix_ = bench::Folder() + "/nginx-" + std::to_string(getpid());
    mkdir(prefix_.c_str(), 0755);
    port_ = FreePort();
    log_ = prefix_ + "/access.log";
    std::ofstream conf(prefix_ + "/nginx.conf");
    conf << "daemon off;\nworker_processes 1;\nuser root;\npid " << prefix_ << "/nginx.pid;\n"
         << "error_log " << prefix_ << "/error.log;\nevents { worker_connections 64; }\n"
         << "http {\n  log_format counted '$status $bytes_sent';\n"
         << "  access_log " << log_ << " counted;\n  default_type application/octet-stream;\n"
         << "  server { listen 127.0.0.1:" << port_ << "; root " << bench::Folder() << "; }\n}\n";
    conf.close();
    std::vector<char *> argv;
    std::vector<std::string> args{nginx, "-p", prefix_ + "/", "-c", prefix_ + "/nginx.conf"};
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    for (int i = 0; i < 100 && !Accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Accepts(port_);
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path.substr(path.rfind('/') + 1);
  }
  // Requests and bytes sent that the log holds so far.
  void Totals(double *requests, double *bytes) const {
    *requests = 0;
    *bytes = 0;
    std::ifstream in(log_);
    int status;
    double sent;
    while (in >> status >> sent) {
      *requests += 1;
      *bytes += sent;
    }
  }

private:
  pid_t pid_ = 0;
  int port_ = 0;
  std::string prefix_, log_;
};

Server *g_server = nullptr;

// Runs fetch once per iteration (fetch returns false on failure) and sets the
// counters from the server's log: per iteration, the requests, the bytes
// sent and their share of the document.
template <typename Fetch> void Measure(benchmark::State &state, Fetch fetch) {
  if (g_server == nullptr) {
    state.SkipWithError("nginx is not available");
    return;
  }
  const std::string url = g_server->Url(bench::Document(kShape));
  double requests0, bytes0, requests1, bytes1;
  g_server->Totals(&requests0, &bytes0);
  for (auto _ : state) {
    if (!fetch(url)) {
      state.SkipWithError("the fetch failed");
      return;
    }
  }
  // nginx writes its log line once the response is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_server->Totals(&requests1, &bytes1);
  const double n = double(state.iterations());
  state.counters["requests"] = (requests1 - requests0) / n;
  state.counters["bytes_served"] = (bytes1 - bytes0) / n;
  state.counters["share_of_document"] = (bytes1 - bytes0) / n / DocumentBytes();
}

// Page 1 is read with a 1 MiB buffer, as in the strip-read case.
void BM_Kem_HttpPage1(benchmark::State &state) {
  std::vector<char> buffer(1 << 20);
  Measure(state, [&](const std::string &url) {
    KemTiffDoc doc = bench::OpenReadOnly(url);
    const bool ok = doc != 0 && KemTiffDocPageCount(doc) == int32_t(kShape.pages) &&
                    bench::ReadPage(doc, 1, buffer) == kShape.stripBytes;
    KemTiffFree(doc);
    return ok;
  });
}

// A program of PATH run once per iteration with the URL last; skipped when missing.
void MeasureProgram(benchmark::State &state, const char *program, std::vector<std::string> args) {
  const std::string path = Which(program);
  if (path.empty()) {
    state.SkipWithError((std::string(program) + " is not installed").c_str());
    return;
  }
  args.insert(args.begin(), path);
  Measure(state, [&](const std::string &url) {
    std::vector<std::string> run = args;
    run.back() += url;
    return bench::RunChild(run).ok;
  });
}

void BM_Gdal_HttpInfo(benchmark::State &state) {
  MeasureProgram(state, "gdalinfo", {"-checksum", "/vsicurl/"});
}

void BM_Curl_HttpWhole(benchmark::State &state) {
  MeasureProgram(state, "curl", {"-s", "-f", "-o", "/dev/null", ""});
}

BENCHMARK(BM_Kem_HttpPage1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Gdal_HttpInfo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Curl_HttpWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv) {
  // GDAL would otherwise list the folder on the server before opening the file.
  setenv("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR", 0);
  Server server;
  if (server.Start()) g_server = &server;
  else std::fprintf(stderr, "nginx could not be started: the http cases are skipped\n");
  return bench::RunWithRatios(
      argc, argv,
      {{"http page count + page 1: gdalinfo / libkemtiffn", "BM_Gdal_HttpInfo", "BM_Kem_HttpPage1",
        "ms"},
       {"http: whole download / libkemtiffn", "BM_Curl_HttpWhole", "BM_Kem_HttpPage1", "ms"}});
}
