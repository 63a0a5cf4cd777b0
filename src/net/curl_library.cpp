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
CURL* curl_easy_init() {
  const Curl* c = curl();
  return c ? c->easy_init() : nullptr;
}
void curl_easy_cleanup(CURL* h) {
  if (const Curl* c = curl()) c->easy_cleanup(h);
}
CURLcode curl_easy_perform(CURL* h) {
  const Curl* c = curl();
  return c ? c->easy_perform(h) : CURLE_FAILED_INIT;
}
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const CURLcode rc = forwardOption(&Curl::easy_setopt, CURLE_FAILED_INIT, h, option, ap);
  va_end(ap);
  return rc;
}
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const Curl* c = curl();
  if (!c) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every query writes through a pointer
  va_end(ap);
  return c->easy_getinfo(h, info, out);
}
const char* curl_easy_strerror(CURLcode code) {
  const Curl* c = curl();
  return c ? c->easy_strerror(code) : "libcurl could not be loaded";
}
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl* c = curl();
  return c ? c->slist_append(list, text) : nullptr;
}
void curl_slist_free_all(curl_slist* list) {
  if (const Curl* c = curl()) c->slist_free_all(list);
}
void curl_free(void* p) {
  if (const Curl* c = curl()) c->free(p);
}
CURLU* curl_url() {
  const Curl* c = curl();
  return c ? c->url() : nullptr;
}
void curl_url_cleanup(CURLU* u) {
  if (const Curl* c = curl()) c->url_cleanup(u);
}
CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
  const Curl* c = curl();
  return c ? c->url_set(u, part, text, flags) : CURLUE_BAD_HANDLE;
}
CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
  const Curl* c = curl();
  return c ? c->url_get(u, part, out, flags) : CURLUE_BAD_HANDLE;
}
CURLM* curl_multi_init() {
  const Curl* c = curl();
  return c ? c->multi_init() : nullptr;
}
CURLMcode curl_multi_cleanup(CURLM* m) {
  const Curl* c = curl();
  return c ? c->multi_cleanup(m) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const CURLMcode rc = forwardOption(&Curl::multi_setopt, CURLM_BAD_HANDLE, m, option, ap);
  va_end(ap);
  return rc;
}
CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  const Curl* c = curl();
  return c ? c->multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  const Curl* c = curl();
  return c ? c->multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_perform(CURLM* m, int* running) {
  const Curl* c = curl();
  return c ? c->multi_perform(m, running) : CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int n, int timeout_ms, int* numfds) {
  const Curl* c = curl();
  return c ? c->multi_poll(m, extra, n, timeout_ms, numfds) : CURLM_BAD_HANDLE;
}
CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  const Curl* c = curl();
  return c ? c->multi_info_read(m, left) : nullptr;
}

}  // extern "C"
