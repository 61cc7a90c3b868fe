// libcurl, loaded when the first download starts rather than at start-up.
//
// Linking it outright makes every run pay for loading it and its own
// dependencies (TLS, Kerberos, LDAP, ...): milliseconds on each start, while
// most runs download nothing. The calls below have libcurl's meaning; before
// the library is loaded (or when it cannot be) easy_init returns null, which
// every download already handles as "unable to initialise".
#pragma once

#include <curl/curl.h>

namespace pellomar::curl {

// Loads libcurl once; false (with a line on standard error) when it is missing.
bool load();

CURL* easy_init();
CURLcode easy_perform(CURL* handle);
void easy_cleanup(CURL* handle);
const char* easy_strerror(CURLcode code);

// The loaded variadic entry points, for the templates below.
using SetoptFunction = CURLcode (*)(CURL*, CURLoption, ...);
using GetinfoFunction = CURLcode (*)(CURL*, CURLINFO, ...);
SetoptFunction setoptFunction();
GetinfoFunction getinfoFunction();

template <typename T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
  SetoptFunction f = setoptFunction();
  return f ? f(handle, option, value) : CURLE_FAILED_INIT;
}

template <typename T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T value) {
  GetinfoFunction f = getinfoFunction();
  return f ? f(handle, info, value) : CURLE_FAILED_INIT;
}

}  // namespace pellomar::curl
