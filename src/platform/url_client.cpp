// Loading libcurl by name (url_client.h).
#include "platform/url_client.h"

#include <dlfcn.h>

#include <cstdlib>

namespace kem {
namespace {

// The SONAMEs tried when the environment names no library: the OpenSSL build
// first, then the GnuTLS build that some systems carry instead.
constexpr const char *kDefaultClientNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

// RTLD_NODELETE: libcurl initialises process-wide state (its TLS library) on
// first use and never learns that it is unloaded; keeping the code mapped
// after the last file closes lets that state stay valid for the next load.
void *OpenClientLibrary() {
  const char *named = getenv(kUrlClientVariable);
  int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  if (named != nullptr && named[0] != '\0') return dlopen(named, flags);
  for (const char *name : kDefaultClientNames) {
    void *module = dlopen(name, flags);
    if (module != nullptr) return module;
  }
  return nullptr;
}

template <typename Function> bool Find(void *module, const char *name, Function *out) {
  void *address = dlsym(module, name);
  *out = reinterpret_cast<Function>(address);
  return address != nullptr;
}

} // namespace

bool UrlClientLoad(UrlClient *client) {
  *client = UrlClient{};
  void *module = OpenClientLibrary();
  if (module == nullptr) return false;
  UrlClient loaded;
  loaded.module = module;
  bool complete = Find(module, "curl_easy_init", &loaded.easyInit) &&
                  Find(module, "curl_easy_setopt", &loaded.easySetopt) &&
                  Find(module, "curl_easy_perform", &loaded.easyPerform) &&
                  Find(module, "curl_easy_getinfo", &loaded.easyGetinfo) &&
                  Find(module, "curl_easy_cleanup", &loaded.easyCleanup) &&
                  Find(module, "curl_url", &loaded.urlNew) &&
                  Find(module, "curl_url_set", &loaded.urlSet) &&
                  Find(module, "curl_url_get", &loaded.urlGet) &&
                  Find(module, "curl_url_cleanup", &loaded.urlCleanup) &&
                  Find(module, "curl_free", &loaded.freeText);
  if (!complete) {
    dlclose(module);
    return false;
  }
  *client = loaded;
  return true;
}

void UrlClientUnload(UrlClient *client) {
  if (client->module != nullptr) dlclose(client->module);
  *client = UrlClient{};
}

} // namespace kem
