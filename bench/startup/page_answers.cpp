// Prints, as one JSON object, the program's own answers to the commands the
// page sends while it starts (in a fresh data folder, no keys stored), so the
// contenders without a native side show the same page with the same texts.
#include <cstdio>

#include "ai/provider_list.h"
#include "core/data_dir.h"
#include "core/lang.h"
#include "core/settings.h"
#include "core/startup.h"

int main() {
    using vonu::Json;
    auto dir = vonu::resolve_data_dir();
    if (!dir) {
        std::fprintf(stderr, "page_answers: %s\n", dir.error().c_str());
        return 1;
    }
    vonu::set_data_dir(*dir);
    Json langs = Json::array();
    for (const auto& l : vonu::LANGUAGES) langs.push_back(Json{{"code", std::string(l.code)}, {"name", std::string(l.name)}});
    const Json vi = vonu::language_table_map(vonu::language_table("vi"));
    Json out = Json::object();
    out["i18n_get"] = Json{{"lang", "vi"}, {"dict", vi}, {"fallback", vi}, {"languages", langs}};
    out["settings_get"] = vonu::settings_json(vonu::default_settings());
    out["ai_config"] = vonu::provider_list();
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
