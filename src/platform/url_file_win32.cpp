// URL files on Windows (file_kinds.h): http, https and ftp through WinINet,
// loaded at run time by name and never imported, so that local files need no
// internet client. Names under a URL base are resolved with
// InternetCombineUrlA. An http(s) document is read by byte ranges ("Range"
// requests, their answer read with HttpQueryInfoA) through a block cache, as
// on the POSIX side; a server that ignores ranges, and every ftp document,
// is fetched once whole and served from memory. A name that is a URL, or
// lies under a URL base, is never opened as a local file.
//
// Time-outs: KEMTIFFN_URL_CONNECT_TIMEOUT (seconds, default 30) bounds the
// connection, KEMTIFFN_URL_LOW_SPEED_TIME (default 60) each wait for bytes;
// KEMTIFFN_URL_SPOOL_LIMIT bounds a whole document kept (default 256 MiB).
// https certificates are checked by WinINet as the system checks them.
#include <strings.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kemtiffn.h"
#include "platform/block_cache.h"
#include "platform/file_kinds.h"
#include "platform/memory.h"
#include "platform/url_name.h"

namespace kem {
namespace {

// A document fetched whole is held in memory: at most 2^31 - 1 bytes.
constexpr int64_t kLargestSpool = INT32_MAX;
// The block cache of a document served by ranges (the POSIX side's shape).
constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kCacheBlocks = 64;
constexpr uint32_t kLongestRun = 32;
constexpr long long kConnectSeconds = 30;
constexpr long long kLowSpeedSeconds = 60;
constexpr long long kSpoolLimit = 256ll << 20;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_AUTH;

long long NumberFromEnvironment(const char *variable, long long fallback, long long lowest,
                                long long highest) {
  const char *text = std::getenv(variable);
  if (text == nullptr || text[0] == '\0') return fallback;
  char *end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < lowest || value > highest) return fallback;
  return value;
}

// The WinINet functions the library uses, looked up by name.
struct WinInet {
  HMODULE module = nullptr;
  decltype(&InternetOpenA) open = nullptr;
  decltype(&InternetOpenUrlA) openUrl = nullptr;
  decltype(&InternetReadFile) read = nullptr;
  decltype(&InternetCloseHandle) close = nullptr;
  decltype(&InternetCombineUrlA) combine = nullptr;
  decltype(&HttpQueryInfoA) queryInfo = nullptr;
  decltype(&InternetSetOptionA) setOption = nullptr;
};

template <typename Function> bool Find(HMODULE module, const char *name, Function *out) {
  *out = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  return *out != nullptr;
}

// Loads WinINet with the system's message box for a file that cannot be
// opened suppressed; false (nothing held) when it or a function is missing.
bool LoadWinInet(WinInet *api) {
  DWORD previous = 0;
  bool changed = SetThreadErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS, &previous);
  api->module = LoadLibraryA("WININET");
  if (changed) SetThreadErrorMode(previous, nullptr);
  if (api->module == nullptr) return false;
  if (Find(api->module, "InternetOpenA", &api->open) &&
      Find(api->module, "InternetOpenUrlA", &api->openUrl) &&
      Find(api->module, "InternetReadFile", &api->read) &&
      Find(api->module, "InternetCloseHandle", &api->close) &&
      Find(api->module, "InternetCombineUrlA", &api->combine) &&
      Find(api->module, "HttpQueryInfoA", &api->queryInfo) &&
      Find(api->module, "InternetSetOptionA", &api->setOption)) {
    return true;
  }
  FreeLibrary(api->module);
  *api = WinInet();
  return false;
}

struct UrlWinFile {
  WinInet api;
  HINTERNET session = nullptr;
  char url[kUrlNameSize] = {};
  bool http = false;
  int64_t size = -1;        // -1 while unknown
  bool whole = false;       // served from body, not by ranges
  uint8_t *body = nullptr;  // the whole document
  int64_t bodyLength = 0;
  BlockCache cache;
};

// What one request answered.
enum class Answer { Range, Whole, PastEnd, Failed };

// The HTTP status of a request; 0 when there is none (ftp).
DWORD StatusOf(const WinInet &api, HINTERNET request) {
  DWORD status = 0, length = sizeof status;
  if (!api.queryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                     nullptr)) {
    return 0;
  }
  return status;
}

// Content-Range "bytes first-last/total": first and total (-1 when "*").
bool ContentRange(const WinInet &api, HINTERNET request, int64_t *first, int64_t *total) {
  char text[128];
  DWORD length = sizeof text - 1;
  if (!api.queryInfo(request, HTTP_QUERY_CONTENT_RANGE, text, &length, nullptr)) return false;
  text[length < sizeof text ? length : sizeof text - 1] = '\0';
  long long from = 0, to = 0, all = -1;
  if (std::sscanf(text, "bytes %lld-%lld/%lld", &from, &to, &all) < 2) return false;
  *first = from;
  *total = all;
  return true;
}

// Reads the request's body into buffer (capacity bytes); the count, or -1.
int64_t ReadBody(const WinInet &api, HINTERNET request, uint8_t *buffer, uint32_t capacity) {
  uint32_t done = 0;
  while (done < capacity) {
    DWORD got = 0;
    if (!api.read(request, buffer + done, capacity - done, &got)) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

// Reads the whole body into the file's memory, up to the spool limit.
bool ReadWholeBody(UrlWinFile *file, HINTERNET request) {
  const int64_t limit = NumberFromEnvironment("KEMTIFFN_URL_SPOOL_LIMIT", kSpoolLimit, 0,
                                              kLargestSpool);
  size_t capacity = 0;
  for (;;) {
    if (static_cast<size_t>(file->bodyLength) == capacity) {
      size_t grown = capacity == 0 ? 65536 : capacity * 2;
      if (static_cast<int64_t>(grown) > limit + 1) grown = static_cast<size_t>(limit) + 1;
      if (grown <= capacity) return false; // past the limit
      uint8_t *larger = static_cast<uint8_t *>(RawRealloc(file->body, grown));
      if (larger == nullptr) return false;
      file->body = larger;
      capacity = grown;
    }
    DWORD got = 0;
    if (!file->api.read(request, file->body + file->bodyLength,
                        static_cast<DWORD>(capacity - file->bodyLength), &got)) {
      return false;
    }
    if (got == 0) break;
    file->bodyLength += got;
    if (file->bodyLength > limit) return false;
  }
  file->whole = true;
  file->size = file->bodyLength;
  return true;
}

// One GET of the file's URL; for http, of bytes first to last (last < 0:
// no range). On Range the bytes are in buffer and *received counts them.
Answer Request(UrlWinFile *file, int64_t first, int64_t last, uint8_t *buffer, uint32_t capacity,
               int64_t *received) {
  char range[64] = "";
  if (file->http && last >= 0) {
    std::snprintf(range, sizeof range, "Range: bytes=%lld-%lld\r\n", static_cast<long long>(first),
                  static_cast<long long>(last));
  }
  HINTERNET request = file->api.openUrl(file->session, file->url, range[0] != '\0' ? range : nullptr,
                                        range[0] != '\0' ? static_cast<DWORD>(-1) : 0,
                                        kRequestFlags, 0);
  if (request == nullptr) return Answer::Failed;
  Answer answer = Answer::Failed;
  DWORD status = file->http ? StatusOf(file->api, request) : 0;
  int64_t rangeFirst = -1, total = -1;
  if (file->http && status == 206 && ContentRange(file->api, request, &rangeFirst, &total) &&
      rangeFirst == first) {
    *received = ReadBody(file->api, request, buffer, capacity);
    if (*received >= 0) answer = Answer::Range;
    if (total >= 0) file->size = total;
  } else if (file->http && status == 416) {
    answer = Answer::PastEnd;
  } else if ((file->http && status == 200) || !file->http) {
    answer = file->whole || !ReadWholeBody(file, request) ? Answer::Failed : Answer::Whole;
  }
  file->api.close(request);
  return answer;
}

int64_t FetchRange(void *context, int64_t offset, uint8_t *buffer, uint32_t length) {
  UrlWinFile *file = static_cast<UrlWinFile *>(context);
  if (length == 0) return 0;
  int64_t received = 0;
  switch (Request(file, offset, offset + length - 1, buffer, length, &received)) {
    case Answer::Range: return received;
    case Answer::PastEnd: return 0;
    case Answer::Whole: { // a server that served ranges until now: the body serves from here on
      if (offset >= file->bodyLength) return 0;
      int64_t left = file->bodyLength - offset;
      uint32_t count = left < length ? static_cast<uint32_t>(left) : length;
      std::memcpy(buffer, file->body + offset, count);
      return count;
    }
    case Answer::Failed: break;
  }
  return -1;
}

void Release(UrlWinFile *file) {
  if (file->session != nullptr) file->api.close(file->session);
  if (file->api.module != nullptr) FreeLibrary(file->api.module);
  BlockCacheRelease(&file->cache);
  RawFree(file->body);
  DeleteRecord(file);
}

// Opens the resolved URL: the first block by range, or the whole document.
int32_t Open(UrlWinFile *file) {
  file->session = file->api.open("KemFile", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (file->session == nullptr) return ERR_OPEN;
  DWORD connect = static_cast<DWORD>(
      NumberFromEnvironment("KEMTIFFN_URL_CONNECT_TIMEOUT", kConnectSeconds, 1, 86400) * 1000);
  DWORD wait = static_cast<DWORD>(
      NumberFromEnvironment("KEMTIFFN_URL_LOW_SPEED_TIME", kLowSpeedSeconds, 1, 86400) * 1000);
  file->api.setOption(file->session, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  file->api.setOption(file->session, INTERNET_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
  file->api.setOption(file->session, INTERNET_OPTION_SEND_TIMEOUT, &wait, sizeof wait);
  file->http = strncasecmp(file->url, "http", 4) == 0;
  BlockCacheShape shape{kBlockSize, kCacheBlocks, kLongestRun};
  if (!BlockCacheInit(&file->cache, shape, FetchRange, file, nullptr)) return ERR_NO_MEMORY;
  uint8_t first[kBlockSize];
  int64_t received = 0;
  switch (Request(file, 0, kBlockSize - 1, first, kBlockSize, &received)) {
    case Answer::Range:
      if (file->size < 0) return ERR_OPEN; // ranges without a size: no end to seek from
      BlockCacheStore(&file->cache, 0, first, static_cast<uint32_t>(received));
      return 0;
    case Answer::PastEnd: // an empty document
      file->size = 0;
      file->whole = true;
      return 0;
    case Answer::Whole:
      return 0;
    case Answer::Failed:
      break;
  }
  return ERR_OPEN;
}

UrlWinFile *UrlOf(FileRecord *record) { return static_cast<UrlWinFile *>(record->object); }

int32_t UrlRead(FileRecord *record, void *buffer, uint32_t length) {
  UrlWinFile *file = UrlOf(record);
  int64_t position = record->position;
  const int64_t end = file->size;
  if (position >= end || length == 0) return 0;
  if (buffer == nullptr) return ERR_READ;
  // One read delivers at most 2^31 - 1 bytes, the most its count can say.
  const int64_t most = std::min<int64_t>(end - position, INT32_MAX);
  uint32_t wanted = most < length ? static_cast<uint32_t>(most) : length;
  int64_t got;
  if (file->whole) {
    std::memcpy(buffer, file->body + position, wanted);
    got = wanted;
  } else {
    got = BlockCacheRead(&file->cache, position, static_cast<uint8_t *>(buffer), wanted, file->size);
  }
  if (got < 0) return ERR_READ;
  record->position += got;
  return static_cast<int32_t>(got);
}

int32_t UrlWrite(FileRecord *, const void *, uint32_t) { return ERR_ACCESS; }

int64_t UrlEnd(FileRecord *record) {
  int64_t size = UrlOf(record)->size;
  return size < 0 ? ERR_SEEK : size;
}

int32_t UrlFlush(FileRecord *) { return 0; } // read only: nothing was written

int32_t UrlClose(FileRecord *record) {
  Release(UrlOf(record));
  record->object = nullptr;
  return 0;
}

constexpr FileOps kUrlFileOps = {UrlRead, UrlWrite, UrlEnd, UrlFlush, UrlClose, true};

// The name resolved against the base (both encoded first) into out; false
// unless the result is an http, https or ftp URL that fits.
bool Resolve(const WinInet &api, const char *name, const char *base, size_t baseLength,
             char (&out)[kUrlNameSize]) {
  char encodedName[kUrlNameSize];
  if (!EncodeUrlText(name, std::strlen(name), encodedName)) return false;
  if (!IsUrlPrefix(base, baseLength)) {
    std::memcpy(out, encodedName, std::strlen(encodedName) + 1);
    return IsUrlName(out);
  }
  char encodedBase[kUrlNameSize];
  if (!EncodeUrlText(base, baseLength, encodedBase)) return false;
  DWORD length = kUrlNameSize - 1;
  if (!api.combine(encodedBase, encodedName, out, &length, ICU_NO_ENCODE)) return false;
  out[kUrlNameSize - 1] = '\0';
  return IsUrlName(out);
}

} // namespace

UrlOpenOutcome UrlTryOpen(FileRecord *record, const char *name, const char *base,
                          size_t baseLength) {
  if (!UrlClientNeeded(name, base, baseLength) || IsFileUrlName(name)) return UrlOpenOutcome::NotUrl;
  // From here on the name is a URL or lies under one: whatever cannot be
  // opened as a URL fails, and is never tried as a local path.
  UrlWinFile *file = NewRecord<UrlWinFile>();
  if (file == nullptr) return UrlOpenOutcome::NoMemory;
  int32_t status = LoadWinInet(&file->api) && Resolve(file->api, name, base, baseLength, file->url)
                       ? Open(file)
                       : ERR_OPEN;
  if (status != 0) {
    Release(file);
    return status == ERR_NO_MEMORY ? UrlOpenOutcome::NoMemory : UrlOpenOutcome::Failed;
  }
  record->ops = &kUrlFileOps;
  record->object = file;
  return UrlOpenOutcome::Opened;
}

} // namespace kem
