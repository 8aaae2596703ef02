// The URL client: libcurl, loaded at run time by its SONAME and never linked,
// so that local files need no network library and a machine without libcurl
// still opens every local document. The build uses libcurl's headers for its
// types and constants only; every function is reached through this table.
//
// Each URL file holds its own load of the client (dlopen counts the loads), so
// closing one file never pulls the library from under another.
#pragma once

// The deprecated options are used on purpose, as fallbacks for older clients.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <cstdint>

namespace kem {

// The environment variable that names the client library instead of the
// default SONAMEs; a name that cannot be loaded leaves URLs unavailable.
inline constexpr const char *kUrlClientVariable = "KEMTIFFN_CURL_LIBRARY";

struct UrlClient {
  void *module = nullptr; // the dlopen handle; null when not loaded
  CURL *(*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL *, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL *) = nullptr;
  CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...) = nullptr;
  void (*easyCleanup)(CURL *) = nullptr;
  CURLU *(*urlNew)() = nullptr;
  CURLUcode (*urlSet)(CURLU *, CURLUPart, const char *, unsigned int) = nullptr;
  CURLUcode (*urlGet)(const CURLU *, CURLUPart, char **, unsigned int) = nullptr;
  void (*urlCleanup)(CURLU *) = nullptr;
  void (*freeText)(void *) = nullptr;
};

// Loads the client and looks up every function it needs; false (and nothing
// held) when the library is missing or lacks one of them.
bool UrlClientLoad(UrlClient *client);
// Releases this load; the table is empty afterwards. Nothing when not loaded.
void UrlClientUnload(UrlClient *client);

// Typed option setters: the variadic setopt must receive exactly a long, a
// pointer or a curl_off_t, never an int.
inline CURLcode SetLongOption(const UrlClient &client, CURL *easy, CURLoption option,
                              long value) {
  return client.easySetopt(easy, option, value);
}
inline CURLcode SetPointerOption(const UrlClient &client, CURL *easy, CURLoption option,
                                 const void *value) {
  return client.easySetopt(easy, option, value);
}

} // namespace kem
