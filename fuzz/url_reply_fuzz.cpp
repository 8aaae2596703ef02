// A document read through an http URL whose replies come from the fuzz
// input: the fake client library (fake_curl.cpp) stands in for libcurl and
// answers each request as the script says: ranges honest or not, whole
// documents, lying sizes, redirects, failures. The document is opened, its
// pages counted, and every page's tags and data read. When every reply is
// one a sound server may give (ranges or, from the first request on, the
// whole document; redirects; bodies in any pieces), the document must read
// exactly as the same bytes read from memory: any difference aborts.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fake_curl.h"
#include "harness.h"
#include "kemtiffn.h"
#include "memory_file.h"
#include "page_units.h"
#include "tiff_read_fuzz.h"
#include "tiff_seeds.h"

namespace kemfuzz {
namespace {

constexpr int32_t kMaxPages = 16;

using ScriptFn = void (*)(const uint8_t *, size_t);

// Loads the fake client once and points the library at it.
ScriptFn FakeClient() {
  static ScriptFn script = [] {
    setenv("KEMTIFFN_CURL_LIBRARY", KEMFUZZ_FAKE_CURL, 1);
    void *module = dlopen(KEMFUZZ_FAKE_CURL, RTLD_NOW | RTLD_NODELETE);
    void *entry = module != nullptr ? dlsym(module, "FakeCurlScript") : nullptr;
    if (entry == nullptr) {
      std::fprintf(stderr, "url replies: cannot load %s\n", KEMFUZZ_FAKE_CURL);
      std::abort();
    }
    return reinterpret_cast<ScriptFn>(entry);
  }();
  return script;
}

void VisitPage(KemTiffDoc doc, int32_t index, uint32_t mode) {
  KemTiffPage page = 0;
  if (KemTiffPageOpen(doc, &page, index, mode) != 0) return;
  ReadTags(page);
  ReadData(page);
  KemTiffPageClose(page);
}

// Whether the script's replies are all ones a sound server may give.
bool HonestScript(const uint8_t *data, size_t size) {
  if (size == 0) return true;
  size_t count = size_t(data[0] % 16) + 1;
  for (size_t i = 0; i < count && 1 + i < size; ++i) {
    uint8_t reply = data[1 + i] & 0x0F;
    bool sound = reply == kReplyHonest || reply == kReplyRedirected || reply == kReplyNoStatus ||
                 reply == kReplyLongHeaders || (i == 0 && reply == kReplyWhole);
    if (!sound) return false;
  }
  return true;
}

// The document of the script, where FakeCurlScript finds it.
std::vector<uint8_t> ScriptDocument(const uint8_t *data, size_t size) {
  size_t at = size == 0 ? 0 : 1 + size_t(data[0] % 16) + 1 + 4;
  return at < size ? std::vector<uint8_t>(data + at, data + size) : std::vector<uint8_t>();
}

std::vector<PageUnits> EveryPage(KemTiffDoc doc, int32_t *pages) {
  std::vector<PageUnits> read;
  *pages = doc == 0 ? -1 : KemTiffDocPageCount(doc);
  for (int32_t p = 1; p <= std::min(*pages, kMaxPages); ++p) {
    read.push_back(ReadUnits(doc, p, MODE_READ | MODE_RAW));
    read.push_back(ReadUnits(doc, p, MODE_READ));
  }
  return read;
}

void CompareWithMemory(KemTiffDoc url, const uint8_t *data, size_t size) {
  const std::vector<uint8_t> document = ScriptDocument(data, size);
  MemoryFileReset(document.data(), document.size());
  KemTiffDoc memory = OpenMemoryDocument("fuzz.tif", FILE_ACCESS_READ);
  int32_t urlPages = 0, memoryPages = 0;
  bool same = EveryPage(url, &urlPages) == EveryPage(memory, &memoryPages) &&
              urlPages == memoryPages;
  KemTiffFree(memory);
  if (!same) {
    std::fprintf(stderr, "url replies: the document reads otherwise than from memory\n");
    std::abort();
  }
}

} // namespace

void RunOne(const uint8_t *data, size_t size) {
  FakeClient()(data, size);
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0,
                 "http://fuzz.example/pages/doc.tif");
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  int32_t opened = KemTiffDocOpen(doc);
  if (HonestScript(data, size)) {
    CompareWithMemory(opened == 0 ? doc : 0, data, size);
  } else if (opened == 0) {
    int32_t pages = KemTiffDocPageCount(doc);
    if (pages > kMaxPages) pages = kMaxPages;
    for (int32_t p = 1; p <= pages; ++p) {
      VisitPage(doc, p, MODE_READ | MODE_RAW);
      VisitPage(doc, p, MODE_READ);
    }
  }
  KemTiffFree(doc);
}

// Each seed document behind replies of several kinds.
std::vector<std::vector<uint8_t>> Seeds() {
  const std::vector<std::vector<uint8_t>> plans = {
      {kReplyHonest},
      {kReplyWhole},
      {kReplyNoTotal, kReplyHonest},
      {kReplyRedirected, kReplyHonest},
      {kReplyHonest | 0x10, kReplyShort, kReplyHonest},
      {kReplyNoStatus},
      {kReplyLyingTotal, kReplyHonest, kReplyHonest, kReplyTimeOut},
      {kReplyWholeCut},
      {kReplyLongHeaders, kReplyLong, kReplyWrongStart, kReplyPastEnd},
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const std::vector<uint8_t> &document : TiffSeedDocuments()) {
    for (const std::vector<uint8_t> &plan : plans) {
      std::vector<uint8_t> seed{uint8_t(plan.size() - 1)};
      seed.insert(seed.end(), plan.begin(), plan.end());
      const uint32_t lie = uint32_t(document.size() / 2);
      for (int i = 0; i < 4; ++i) seed.push_back(uint8_t(lie >> (8 * i)));
      seed.insert(seed.end(), document.begin(), document.end());
      seeds.push_back(seed);
    }
  }
  return seeds;
}

} // namespace kemfuzz
