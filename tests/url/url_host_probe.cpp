// Parses each argument as a URL and prints "ok <href>" or "error <text>", one
// line each, then "icu loaded" or "icu not loaded": the URL tests run it to see
// when the parser loads ICU and how it fares when ICU cannot be loaded.
#include <dlfcn.h>

#include <cstdio>

#include <unicode/uvernum.h>

#include "util/url.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        auto url = vonu::parse_url(argv[i]);
        if (url) std::printf("ok %s\n", url->href().c_str());
        else std::printf("error %s\n", url.error().c_str());
    }
    bool loaded = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    std::printf("icu %s\n", loaded ? "loaded" : "not loaded");
    return 0;
}
