// Which names are URLs, and resolving a name against a base location.
#pragma once

#include <cstddef>

#include "platform/url_client.h"

namespace kem {

// A resolved name holds at most 1023 characters and its terminating zero.
inline constexpr size_t kUrlNameSize = 1024;

// True for text beginning with "http:", "https:" or "ftp:", in any case;
// length bounds the text (it need not be terminated within it).
bool IsUrlPrefix(const char *text, size_t length);
// The same for a zero-terminated name.
bool IsUrlName(const char *name);

// The client is needed when the base or the name is a URL; a local base with
// a local name never loads it.
bool UrlClientNeeded(const char *name, const char *base, size_t baseLength);

// Resolves name against base (baseLength characters, not terminated) with the
// client's URL parser into resolved. When the base is no URL, or parsing or
// the combination fails, or the result does not fit, the resolved name is the
// name itself (the base then plays no part); false only when the name itself
// does not fit.
bool ResolveUrlName(const UrlClient &client, const char *name, const char *base,
                    size_t baseLength, char (&resolved)[kUrlNameSize]);

} // namespace kem
