// The tag facts table: one entry per named tag, sorted by number. Internal
// interface of tag_facts.cpp; KemtTagName reads its names from here.
#pragma once

#include <cstdint>

#include "kemtiffn.h"

namespace kem {

// The entry for a tag number, or null for a number without one.
const KemtTagFacts *FindTagFacts(uint32_t tag);

}  // namespace kem
