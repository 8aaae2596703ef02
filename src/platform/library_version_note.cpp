// The file version of libkemtiffn.so, 1.162, as the version note that the
// driver environment reads from library files on disk (library_version.h),
// and the library's three version texts, kept in a note of their own so that
// they can be read from the file (readelf -n) as well as at run time.
#include <cstdint>

#include "kemtiffn.h"

namespace {

// Each text NUL-ended; the descriptor padded to a multiple of four bytes.
#define KEM_LIBRARY_TEXTS "Image File I/O Library\0KEMTIFF\0" "1.162"
constexpr uint32_t kTextsSize = (sizeof KEM_LIBRARY_TEXTS + 3u) & ~3u;

struct TextNote {
  uint32_t nameSize;
  uint32_t descriptorSize;
  uint32_t type;
  char name[8];
  char texts[kTextsSize];
};

#ifdef _WIN32
// The DLL carries its version and texts in its version resource
// (kemtiffn.rc); the texts are kept here for KemtVersionText alone.
const TextNote kTextNote = {8, kTextsSize, KEM_VERSION_TEXTS_NOTE_TYPE, KEM_VERSION_NOTE_NAME,
                            KEM_LIBRARY_TEXTS};
#else
__attribute__((section(".note.kemsoft.texts"), aligned(4), used)) const TextNote kTextNote = {
    8, kTextsSize, KEM_VERSION_TEXTS_NOTE_TYPE, KEM_VERSION_NOTE_NAME, KEM_LIBRARY_TEXTS};
#endif

} // namespace

#ifndef _WIN32
KEM_VERSION_NOTE((1u << 16) | 162u, 0u);
#endif

extern "C" KEMTIFFN_EXPORT const char *KEMAPI KemtVersionText(uint32_t which) {
  const char *text = kTextNote.texts;
  if (which > 2) return nullptr;
  for (uint32_t i = 0; i < which; ++i) {
    while (*text != '\0') ++text;
    ++text;
  }
  return text;
}
