// sync_keyring_probe store <provider> <key>: stores a key (set-up).
// sync_keyring_probe: the keyring look-ups of one provider list, as the
// first keyring use of a fresh process, and then the whole provider list;
// prints "<lookups ns> <provider_list ns>".
#include <chrono>
#include <cstdio>
#include <string>

#include "ai/keys.h"
#include "ai/provider_list.h"
#include "ai/provider_table.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "store") {
        auto r = vonu::set_provider_key(argv[2], argv[3]);
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return r ? 0 : 1;
    }
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    int found = 0;
    for (const auto& p : vonu::PROVIDERS) found += vonu::read_provider_key(p.id).has_value();
    auto t1 = clock::now();
    vonu::Json list = vonu::provider_list();
    auto t2 = clock::now();
    auto ns = [](auto d) { return (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); };
    std::printf("%lld %lld %d\n", ns(t1 - t0), ns(t2 - t1), found);
    return list.is_object() ? 0 : 1;
}
