/*
 * Keeps provider keys in the platform's credential store, one target name per provider id. The
 * public reads all end in read_provider_key_at, which looks up the provider, reads its credential
 * and, for "custom", compares the stored user name with the origin of the address in use.
 * set_provider_key writes that same origin as the user name, so the two sides must go on deriving
 * it alike.
 */
#include "ai/keys.h"

#include <fmt/format.h>

#include <cstdlib>

#include "ai/ai_config.h"
#include "ai/provider_table.h"
#include "platform/credentials.h"
#include "util/url.h"

namespace vonu {

namespace {
constexpr std::string_view kDefaultUser = "VONU AI";

// The range 33 to 126 is visible ASCII without the space, so a key with an inner space, a line
// break or an accented letter is refused. An empty key passes.
bool valid_key(std::string_view key) {
    if (key.size() > 2000) return false;
    for (unsigned char c : key)
        if (c < 33 || c > 126) return false;
    return true;
}
}  // namespace

std::string credential_target(std::string_view id) {
    // A development run gets its own target, so it neither reads nor overwrites the key of a
    // normal run.
    if (!dev_data_dir()) return fmt::format("VONU AI:{}", id);
    std::string suffix;
    if (const char* dev_id = std::getenv("VONU_AI_DEV_ID"); dev_id && is_valid_utf8(dev_id))
        suffix = fmt::format("-{}", dev_id);
    return fmt::format("VONU AI:{}:dev{}", id, suffix);
}

std::string key_origin(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return {};
    return parsed->origin();
}

std::optional<StoredCredential> read_credential(std::string_view target, std::string_view prefer_user) {
    auto cred = platform::read_generic_credential(target, prefer_user);
    if (!cred || cred->blob.empty() || !is_valid_utf8(cred->blob)) return std::nullopt;
    StoredCredential out{std::move(cred->blob), std::move(cred->user)};
    // A broken user name costs only the name, not the key; for "custom" the cleared name then
    // fails the origin comparison.
    if (!is_valid_utf8(out.user)) out.user.clear();
    return out;
}

std::optional<std::string> read_provider_key_at(std::string_view id, std::string_view custom_base_url) {
    auto provider = find_provider(id);
    if (!provider) return std::nullopt;
    // The key belongs to the server it was entered for; an empty origin (no
    // valid address now) never matches.
    std::string user(kDefaultUser);
    if (provider->id == "custom") {
        user = key_origin(custom_base_url);
        if (user.empty()) return std::nullopt;
    }
    auto cred = read_credential(credential_target(provider->id), user);
    if (!cred) return std::nullopt;
    if (provider->id == "custom" && cred->user != user) return std::nullopt;
    return std::move(cred->key);
}

namespace {
// Without a configuration given, the custom address comes from ai.json as it is now.
std::optional<std::string> provider_key(std::string_view id, const Json* config) {
    // Only "custom" depends on an address, so for other ids the configuration is not loaded.
    if (id != "custom") return read_provider_key_at(id, {});
    auto custom = find_provider("custom");
    return read_provider_key_at(id, resolve_base_url(config ? *config : load_ai_config(), *custom));
}
}  // namespace

std::optional<std::string> read_provider_key(std::string_view id) { return provider_key(id, nullptr); }

std::optional<std::string> read_provider_key(std::string_view id, const Json& config) {
    return provider_key(id, &config);
}

std::expected<void, std::string> set_provider_key(std::string_view provider_id, std::string_view key) {
    auto provider = find_provider(provider_id);
    if (!provider) return std::unexpected(provider.error());
    const std::string target = credential_target(provider->id);
    const std::string_view trimmed = trim_white_space(key);
    // Clearing comes before the checks below, so it needs no custom address. The result of the
    // delete is dropped: the call reports success either way.
    if (trimmed.empty()) {
        (void)platform::delete_generic_credential(target);
        return {};
    }
    if (provider->id == "local") return std::unexpected(std::string("AI chạy trên máy không cần khoá."));
    if (!valid_key(trimmed))
        return std::unexpected(std::string("Khoá có ký tự lạ hoặc quá dài. Chép lại đúng khoá."));
    std::string user(kDefaultUser);
    if (provider->id == "custom") {
        const std::string url = resolve_base_url(load_ai_config(), *provider);
        if (url.empty()) return std::unexpected(std::string("Nhập địa chỉ máy chủ riêng trước, rồi mới nhập khoá."));
        user = key_origin(url);
    }
    auto written = platform::write_generic_credential(target, trimmed, user);
    if (!written) return std::unexpected(fmt::format("Không cất được khoá vào Windows: {}", written.error()));
    return {};
}

}  // namespace vonu
