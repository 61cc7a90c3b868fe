#include "download/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace pellomar::curl {
namespace {

struct Api {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  SetoptFunction easySetopt = nullptr;
  GetinfoFunction easyGetinfo = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  bool loaded = false;
};

Api& api() {
  // Never unloaded: the library stays for the rest of the process.
  static Api* instance = new Api();
  return *instance;
}

template <typename F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

}  // namespace

bool load() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The soname every libcurl 7 and 8 carries.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "[HttpDownloader] Unable to load libcurl: %s\n", ::dlerror());
      return;
    }
    Api& a = api();
    bool ok = resolve(library, "curl_global_init", a.globalInit) && resolve(library, "curl_easy_init", a.easyInit) &&
              resolve(library, "curl_easy_setopt", a.easySetopt) &&
              resolve(library, "curl_easy_getinfo", a.easyGetinfo) &&
              resolve(library, "curl_easy_perform", a.easyPerform) &&
              resolve(library, "curl_easy_cleanup", a.easyCleanup) &&
              resolve(library, "curl_easy_strerror", a.easyStrerror);
    if (!ok) {
      std::fprintf(stderr, "[HttpDownloader] The loaded libcurl lacks an entry point: %s\n", ::dlerror());
      return;
    }
    // Global set-up once, before any handle exists.
    a.loaded = a.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return api().loaded;
}

CURL* easy_init() { return load() ? api().easyInit() : nullptr; }

CURLcode easy_perform(CURL* handle) { return load() ? api().easyPerform(handle) : CURLE_FAILED_INIT; }

void easy_cleanup(CURL* handle) {
  if (handle != nullptr && load()) api().easyCleanup(handle);
}

const char* easy_strerror(CURLcode code) {
  return load() ? api().easyStrerror(code) : "libcurl is not available";
}

SetoptFunction setoptFunction() { return load() ? api().easySetopt : nullptr; }
GetinfoFunction getinfoFunction() { return load() ? api().easyGetinfo : nullptr; }

}  // namespace pellomar::curl
