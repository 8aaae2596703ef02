// A document read through an http URL whose replies come from the fuzz
// input: the fake client library (fake_curl.cpp) stands in for libcurl and
// answers each request as the script says: ranges honest or not, whole
// documents, lying sizes, redirects, failures. The document is opened, its
// pages counted, and every page's tags and data read.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "fake_curl.h"
#include "harness.h"
#include "kemtiffn.h"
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

} // namespace

void RunOne(const uint8_t *data, size_t size) {
  FakeClient()(data, size);
  KemTiffDoc doc = 0;
  if (KemTiffNew(&doc) != 0) return;
  KemtList settings = KemTiffDocTags(doc);
  KemtTagSetData(KemtListFind(settings, FileNameTag), 0, KEMT_ASCII, 0,
                 "http://fuzz.example/pages/doc.tif");
  KemtTagSetOneLong(KemtListFind(settings, OpenModeTag), FILE_ACCESS_READ);
  if (KemTiffDocOpen(doc) == 0) {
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
