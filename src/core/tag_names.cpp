// KemtTagName: the names of the TIFF tag numbers the public header lists
// (TIFF 6.0 baseline and extensions, and well-known tags of other
// standards), for hosts that show tags to people. The names live in the tag
// facts table (tag_facts.cpp), so a name and its facts never disagree.
#include <cstdint>

#include "core/tag_facts.h"
#include "kemtiffn.h"

extern "C" KEMTIFFN_EXPORT const char *KEMAPI KemtTagName(uint32_t tag) {
  const KemtTagFacts *facts = kem::FindTagFacts(tag);
  return facts != nullptr ? facts->name : nullptr;
}
