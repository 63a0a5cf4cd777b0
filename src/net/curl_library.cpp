// libcurl, loaded when first called rather than when the program starts.
//
// Linking libcurl makes the dynamic loader map and start some thirty shared
// libraries before main (its TLS, SSH, LDAP, Kerberos, IDN and HTTP/2
// dependencies), which took about as long as the rest of start-up together.
// The program links this file instead: it defines the libcurl calls the code
// makes, and the first of them opens the library, looks them all up and runs
// curl_global_init, once, whichever thread comes first. While the library
// cannot be opened (no descriptors left, say), the calls fail as libcurl's
// own do on a missing handle, the reason goes to stderr, and the next call
// tries again.
#define CURL_DISABLE_TYPECHECK  // the definitions below take the raw arguments
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#ifndef WM_CURL_SONAME
#define WM_CURL_SONAME "libcurl.so.4"
#endif

namespace {

// The library's own entry points.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  void (*free)(void*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
};

// Looks up `name` in `lib`; false when it is missing.
template <class Fn>
bool bind(void* lib, Fn& fn, const char* name) {
  void* sym = ::dlsym(lib, name);
  fn = reinterpret_cast<Fn>(sym);
  return sym != nullptr;
}

// Opens the library and fills `c`; the reason on failure.
const char* load(Curl& c) {
  void* lib = ::dlopen(WM_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return ::dlerror();
  const bool all =
      bind(lib, c.global_init, "curl_global_init") && bind(lib, c.easy_init, "curl_easy_init") &&
      bind(lib, c.easy_cleanup, "curl_easy_cleanup") && bind(lib, c.easy_perform, "curl_easy_perform") &&
      bind(lib, c.easy_setopt, "curl_easy_setopt") && bind(lib, c.easy_getinfo, "curl_easy_getinfo") &&
      bind(lib, c.easy_strerror, "curl_easy_strerror") && bind(lib, c.slist_append, "curl_slist_append") &&
      bind(lib, c.slist_free_all, "curl_slist_free_all") && bind(lib, c.free, "curl_free") &&
      bind(lib, c.url, "curl_url") && bind(lib, c.url_cleanup, "curl_url_cleanup") &&
      bind(lib, c.url_set, "curl_url_set") && bind(lib, c.url_get, "curl_url_get") &&
      bind(lib, c.multi_init, "curl_multi_init") && bind(lib, c.multi_cleanup, "curl_multi_cleanup") &&
      bind(lib, c.multi_setopt, "curl_multi_setopt") && bind(lib, c.multi_add_handle, "curl_multi_add_handle") &&
      bind(lib, c.multi_remove_handle, "curl_multi_remove_handle") &&
      bind(lib, c.multi_perform, "curl_multi_perform") && bind(lib, c.multi_poll, "curl_multi_poll") &&
      bind(lib, c.multi_info_read, "curl_multi_info_read");
  if (!all) {
    ::dlclose(lib);
    return "a libcurl call is missing from the library";
  }
  if (c.global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    ::dlclose(lib);
    return "curl_global_init failed";
  }
  return nullptr;
}

// The library's calls, or null while it cannot be opened (for want of file
// descriptors, say); each later call tries again, and says why on stderr.
const Curl* curl() {
  static Curl c;
  static std::atomic<bool> ready{false};
  static std::mutex mu;
  if (ready.load(std::memory_order_acquire)) return &c;
  std::lock_guard lock(mu);
  if (!ready.load(std::memory_order_relaxed)) {
    if (const char* why = load(c)) {
      std::fprintf(stderr, "libcurl: %s\n", why);
      return nullptr;
    }
    ready.store(true, std::memory_order_release);
  }
  return &c;
}

// The library's `fn` called with `args`, or `unloaded` while the library
// cannot be opened.
template <class Fn, class Result, class... Args>
Result call(Fn Curl::*fn, Result unloaded, Args... args) {
  const Curl* c = curl();
  return c ? (c->*fn)(args...) : unloaded;
}
template <class Fn, class... Args>
void callVoid(Fn Curl::*fn, Args... args) {
  if (const Curl* c = curl()) (c->*fn)(args...);
}

// An option's value, read as the type its number says it takes (the same
// ranges serve easy and multi options), then passed on unchanged to the
// library's `set`; `unloaded` while the library cannot be opened.
template <class Result, class Handle, class Option>
Result forwardOption(Result (*Curl::*set)(Handle*, Option, ...), Result unloaded, Handle* h, Option option,
                     va_list ap) {
  const Curl* c = curl();
  if (!c) return unloaded;
  const long n = static_cast<long>(option);
  if (n < CURLOPTTYPE_OBJECTPOINT) return (c->*set)(h, option, va_arg(ap, long));
  if (n >= CURLOPTTYPE_OFF_T && n < CURLOPTTYPE_BLOB) return (c->*set)(h, option, va_arg(ap, curl_off_t));
  return (c->*set)(h, option, va_arg(ap, void*));  // data, function and blob pointers
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long) { return curl() ? CURLE_OK : CURLE_FAILED_INIT; }
CURL* curl_easy_init() { return call(&Curl::easy_init, static_cast<CURL*>(nullptr)); }
void curl_easy_cleanup(CURL* h) { callVoid(&Curl::easy_cleanup, h); }
CURLcode curl_easy_perform(CURL* h) { return call(&Curl::easy_perform, CURLE_FAILED_INIT, h); }
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const CURLcode rc = forwardOption(&Curl::easy_setopt, CURLE_FAILED_INIT, h, option, ap);
  va_end(ap);
  return rc;
}
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every query writes through a pointer
  va_end(ap);
  return call(&Curl::easy_getinfo, CURLE_FAILED_INIT, h, info, out);
}
const char* curl_easy_strerror(CURLcode code) {
  return call(&Curl::easy_strerror, "libcurl could not be loaded", code);
}
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return call(&Curl::slist_append, static_cast<curl_slist*>(nullptr), list, text);
}
void curl_slist_free_all(curl_slist* list) { callVoid(&Curl::slist_free_all, list); }
void curl_free(void* p) { callVoid(&Curl::free, p); }
CURLU* curl_url() { return call(&Curl::url, static_cast<CURLU*>(nullptr)); }
void curl_url_cleanup(CURLU* u) { callVoid(&Curl::url_cleanup, u); }
CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
  return call(&Curl::url_set, CURLUE_BAD_HANDLE, u, part, text, flags);
}
CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
  return call(&Curl::url_get, CURLUE_BAD_HANDLE, u, part, out, flags);
}
CURLM* curl_multi_init() { return call(&Curl::multi_init, static_cast<CURLM*>(nullptr)); }
CURLMcode curl_multi_cleanup(CURLM* m) { return call(&Curl::multi_cleanup, CURLM_BAD_HANDLE, m); }
CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const CURLMcode rc = forwardOption(&Curl::multi_setopt, CURLM_BAD_HANDLE, m, option, ap);
  va_end(ap);
  return rc;
}
CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) { return call(&Curl::multi_add_handle, CURLM_BAD_HANDLE, m, h); }
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  return call(&Curl::multi_remove_handle, CURLM_BAD_HANDLE, m, h);
}
CURLMcode curl_multi_perform(CURLM* m, int* running) {
  return call(&Curl::multi_perform, CURLM_BAD_HANDLE, m, running);
}
CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int n, int timeout_ms, int* numfds) {
  return call(&Curl::multi_poll, CURLM_BAD_HANDLE, m, extra, n, timeout_ms, numfds);
}
CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  return call(&Curl::multi_info_read, static_cast<CURLMsg*>(nullptr), m, left);
}

}  // extern "C"
