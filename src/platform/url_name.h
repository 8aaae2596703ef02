// Which names are URLs, and resolving a name against a base location.
#pragma once

#include <cstddef>

#ifndef _WIN32
#include "platform/url_client.h"
#endif

namespace kem {

// A resolved name holds at most 1023 characters and its terminating zero.
inline constexpr size_t kUrlNameSize = 1024;

// True for text beginning with "http:", "https:" or "ftp:", in any case;
// length bounds the text (it need not be terminated within it).
bool IsUrlPrefix(const char *text, size_t length);
// The same for a zero-terminated name.
bool IsUrlName(const char *name);
// True for a name beginning with "file://", in any case: a local path.
bool IsFileUrlName(const char *name);

// The client is needed when the base or the name is a URL; a local base with
// a local name never loads it.
bool UrlClientNeeded(const char *name, const char *base, size_t baseLength);

// Copies length characters of text into out with every character that a URL
// may not hold as it stands percent-encoded (RFC 3986: spaces, controls,
// bytes above 127, '"', '<', '>', '\', '^', '`', '{', '|', '}', and a '%' that
// does not begin an escape). False when the result does not fit.
bool EncodeUrlText(const char *text, size_t length, char (&out)[kUrlNameSize]);

#ifndef _WIN32
// Resolves name against base (baseLength characters, not terminated) with the
// client's URL parser into resolved, both encoded first. True only when the
// result is an http, https or ftp URL that fits; a name that is a URL, or any
// name under a URL base, that cannot be made into one is false: it is never
// taken for a local path.
bool ResolveUrlName(const UrlClient &client, const char *name, const char *base,
                    size_t baseLength, char (&resolved)[kUrlNameSize]);
#endif

} // namespace kem
