// libcurl for libvonu_windowed.so, loaded at its first use rather than with
// the library: linked, it and its TLS, LDAP and SSH libraries are mapped and
// relocated at every windowed start (15 to 25 ms before the page can start
// loading), although only the provider requests and the pack download use it.
// These are the libcurl functions the library calls; each one forwards to
// the real one. When libcurl cannot be loaded, curl_easy_init and
// curl_slist_append return null, which the callers already report as a
// failed connection.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Curl {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    bool ok = false;
};

template <typename F>
bool take(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

const Curl& curl() {
    static Curl c;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        Curl t;
        t.ok = take(lib, "curl_global_init", t.global_init) && take(lib, "curl_easy_init", t.easy_init) &&
               take(lib, "curl_easy_setopt", t.easy_setopt) && take(lib, "curl_easy_perform", t.easy_perform) &&
               take(lib, "curl_easy_getinfo", t.easy_getinfo) && take(lib, "curl_easy_cleanup", t.easy_cleanup) &&
               take(lib, "curl_easy_strerror", t.easy_strerror) && take(lib, "curl_slist_append", t.slist_append) &&
               take(lib, "curl_slist_free_all", t.slist_free_all);
        if (t.ok) c = t;
    });
    return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().ok ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().ok ? curl().easy_init() : nullptr; }

// Every option's value is one long, pointer, curl_off_t or function pointer,
// each passed as one 64-bit word on the platforms built for, so it is taken
// and handed on as one.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    void* value = va_arg(ap, void*);
    va_end(ap);
    return curl().easy_setopt(h, option, value);
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    void* out = va_arg(ap, void*);
    va_end(ap);
    return curl().easy_getinfo(h, info, out);
}

CURLcode curl_easy_perform(CURL* h) { return curl().easy_perform(h); }

void curl_easy_cleanup(CURL* h) {
    if (h != nullptr) curl().easy_cleanup(h);
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().ok ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().ok ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list != nullptr && curl().ok) curl().slist_free_all(list);
}

}  // extern "C"
