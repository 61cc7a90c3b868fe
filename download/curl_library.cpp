/*
 * Loads libcurl at run time, once per process, and resolves seven of its entry points into a table
 * that is never freed. Each wrapper calls load() first, so the first call to any of them loads the
 * library; when it is missing or incomplete, the wrappers return null, CURLE_FAILED_INIT or a
 * fixed message instead. DownloaderPreload runs the same load on a thread of its own and joins
 * that thread when it is destroyed.
 */
#include "download/curl_library.h"

#include <cstdio>
#include <mutex>

#include "download/download.h"
#include "util/desktop_library.h"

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
  // True only after every entry has been resolved and curl_global_init has returned CURLE_OK.
  bool loaded = false;
};

Api& api() {
  // Never unloaded: the library stays for the rest of the process.
  static Api* instance = new Api();
  return *instance;
}

}  // namespace

bool load() {
  static std::once_flag once;
  // Concurrent callers, such as the preload thread and a download, wait until the first call
  // finishes; a failed load is not tried again, and later calls return false.
  std::call_once(once, [] {
    // The soname every libcurl 7 and 8 carries.
    void* library = openDesktopLibrary("libcurl.so.4", "[HttpDownloader]", "libcurl");
    if (library == nullptr) return;
    Api& a = api();
    auto resolve = [library](const char* name, auto& out) {
      return resolveDesktopEntry(library, name, out, "[HttpDownloader]", "libcurl");
    };
    // Every entry is looked up, so that all missing ones are reported.
    bool ok = resolve("curl_global_init", a.globalInit);
    // The lookup sits on the left of && so that a failure already recorded never skips it.
    ok = resolve("curl_easy_init", a.easyInit) && ok;
    ok = resolve("curl_easy_setopt", a.easySetopt) && ok;
    ok = resolve("curl_easy_getinfo", a.easyGetinfo) && ok;
    ok = resolve("curl_easy_perform", a.easyPerform) && ok;
    ok = resolve("curl_easy_cleanup", a.easyCleanup) && ok;
    ok = resolve("curl_easy_strerror", a.easyStrerror) && ok;
    if (!ok) return;
    // Global set-up once, before any handle exists.
    a.loaded = a.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return api().loaded;
}

CURL* easy_init() { return load() ? api().easyInit() : nullptr; }

CURLcode easy_perform(CURL* handle) { return load() ? api().easyPerform(handle) : CURLE_FAILED_INIT; }

void easy_cleanup(CURL* handle) {
  // A null handle is skipped, so a failed easy_init can be cleaned up without checking.
  if (handle != nullptr && load()) api().easyCleanup(handle);
}

const char* easy_strerror(CURLcode code) {
  return load() ? api().easyStrerror(code) : "libcurl is not available";
}

SetoptFunction setoptFunction() { return load() ? api().easySetopt : nullptr; }
GetinfoFunction getinfoFunction() { return load() ? api().easyGetinfo : nullptr; }

}  // namespace pellomar::curl

namespace pellomar {

// The thread only warms the load; its result is dropped. If the thread cannot start, started_
// stays false and the first download loads libcurl itself.
DownloaderPreload::DownloaderPreload() {
  void* (*body)(void*) = [](void*) -> void* {
    static_cast<void>(curl::load());
    return nullptr;
  };
  started_ = pthread_create(&thread_, nullptr, body, nullptr) == 0;
}

DownloaderPreload::~DownloaderPreload() {
  // Destruction waits for the load to finish, so the thread never outlives this object.
  if (started_) pthread_join(thread_, nullptr);
}

}  // namespace pellomar
