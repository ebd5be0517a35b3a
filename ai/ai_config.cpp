#include "ai/ai_config.h"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "ai/provider_table.h"
#include "platform/folders.h"
#include "util/atomic_file.h"
#include "util/regular_file.h"

namespace vonu {

std::mutex AI_CONFIG_LOCK;

namespace {
constexpr std::string_view kBadShape = "Cài đặt gửi vào không đúng dạng.";

std::unexpected<std::string> bad_shape() { return std::unexpected(std::string(kBadShape)); }

std::unexpected<std::string> write_failed(std::string_view why) {
    return std::unexpected(fmt::format("Không ghi được cài đặt AI: {}", why));
}

// The member for key as an object, replacing a missing or other value in place.
Json& object_member(Json& parent, const std::string& key) {
    Json& member = parent[key];
    if (!member.is_object()) member = Json::object();
    return member;
}
}  // namespace

std::optional<std::filesystem::path> dev_data_dir() {
    if (auto v = platform::env_nonempty("APP_DATA_DIR")) return std::filesystem::path(*v);
    return std::nullopt;
}

std::filesystem::path ai_home_dir() {
    if (auto dev = dev_data_dir()) return *dev;
    if (auto roaming = platform::roaming_app_data()) return *roaming / "VONU";
    return "VONU";
}

std::filesystem::path ai_config_path() { return ai_home_dir() / "ai.json"; }

std::optional<Json> parse_json_text(std::string_view text, NumberTexts* numbers) {
    // A repeated member keeps its first place and last value, so a file
    // another program wrote with duplicates is still read.
    auto value = parse_json(strip_boms(text), {BomRule::Reject, DuplicateKeys::LastWins, 0, numbers});
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

namespace {
std::optional<Json> parse_utf8_json_text(std::string_view text, NumberTexts* numbers = nullptr) {
    if (!is_valid_utf8(text)) return std::nullopt;
    return parse_json_text(text, numbers);
}
}  // namespace

std::optional<Json> read_json_object_file(const std::filesystem::path& path) {
    auto text = read_regular_file(path);
    if (!text) return std::nullopt;
    return parse_utf8_json_text(*text);
}

std::expected<Json, std::string> read_ai_config() {
    const std::filesystem::path path = ai_config_path();
    auto text = read_regular_file(path);
    if (!text) {
        if (text.error().code == ENOENT) return Json::object();
        return std::unexpected(fmt::format("{}: {}", path.string(), text.error().text));
    }
    return parse_utf8_json_text(*text).value_or(Json::object());
}

Json load_ai_config() { return read_ai_config().value_or(Json::object()); }

void keep_broken_config(const std::filesystem::path& path) {
    // Through a temporary file and a rename, as ai.json itself: a copy cut
    // short must not take the place of an older whole one.
    auto text = read_regular_file(path);
    if (!text) return;
    std::filesystem::path copy = path;
    copy.replace_extension("json.hong");
    std::filesystem::path temp = path;
    temp.replace_extension(fmt::format("{}.tmp", ::getpid()));
    (void)write_file_atomic(copy, *text, temp);
}

void write_ai_log(std::string_view message) {
    auto dir = dev_data_dir();
    if (!dir) return;
    std::string line(message);
    line += '\n';
    (void)append_whole(*dir / "vonu-ai.log", line);
}

std::expected<ValidatedPatch, std::string> validate_config_patch(const Json& patch) {
    if (!patch.is_object()) return bad_shape();
    ValidatedPatch out;
    if (auto providers = patch.find("providers"); providers != patch.end()) {
        if (!providers->is_object()) return bad_shape();
        for (const auto& [name, fields] : providers->items()) {
            auto provider = find_provider(name);
            if (!provider) return std::unexpected(provider.error());
            if (!fields.is_object()) return bad_shape();
            for (const auto& [field, value] : fields.items()) {
                if (!value.is_string() && !value.is_null()) return bad_shape();
                if (field != "model" && field != "baseUrl") return bad_shape();
                const std::string text = value.is_string() ? value.get<std::string>() : std::string();
                if (field == "model") {
                    auto model = check_model(provider->id, text);
                    if (!model) return std::unexpected(model.error());
                    out.changes.push_back({std::string(provider->id), "model", std::move(*model)});
                } else if (provider->id != "custom") {
                    auto trimmed = trim_white_space(text);
                    if (!trimmed.empty() && trimmed != provider->base_url)
                        return std::unexpected(fmt::format(
                            "Không đổi được địa chỉ của {}. Dùng mục \"Máy chủ riêng\".", provider->name));
                } else {
                    auto url = check_base_url(text);
                    if (!url) return std::unexpected(url.error());
                    out.changes.push_back({"custom", "baseUrl", std::move(*url)});
                }
            }
        }
    }
    if (auto def = patch.find("default"); def != patch.end()) {
        if (def->is_null() || (def->is_string() && def->get_ref<const std::string&>().empty())) {
            out.new_default = std::optional<std::string>();
        } else if (def->is_string()) {
            auto provider = find_provider(def->get_ref<const std::string&>());
            if (!provider) return std::unexpected(provider.error());
            out.new_default = std::optional<std::string>(std::string(provider->id));
        } else {
            return bad_shape();
        }
    }
    return out;
}

std::expected<void, std::string> rewrite_ai_config(const std::function<void(Json&)>& edit) {
    std::lock_guard lock(AI_CONFIG_LOCK);
    const std::filesystem::path path = ai_config_path();
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return write_failed(ec.message());
    }
    // One read serves both the damage check and the edit, so the copy kept
    // aside is the version that gets replaced.
    Json work = Json::object();
    // Numbers are written back in their own text: other programs' members
    // survive byte for byte, not as this library would print them.
    NumberTexts numbers;
    if (auto current = read_regular_file(path)) {
        if (auto parsed = parse_utf8_json_text(*current, &numbers))
            work = std::move(*parsed);
        else
            keep_broken_config(path);
    } else if (current.error().code != ENOENT) {
        // A file that is there but cannot be read would be replaced by one
        // holding only the edit: everything it held would be lost.
        return write_failed(current.error().text);
    }
    edit(work);
    const std::string text = pretty_json(work, numbers);

    std::filesystem::path temp = path;
    temp.replace_extension(fmt::format("{}.tmp", ::getpid()));
    auto written = write_file_atomic(path, text, temp);
    if (!written) return write_failed(written.error());
    // A rewrite killed before its rename leaves its ai.<pid>.tmp behind.
    remove_stale_temp_files(path.parent_path(), path.stem().string() + ".", ".tmp");
    return {};
}

std::expected<void, std::string> save_ai_config_patch(const Json& patch) {
    auto valid = validate_config_patch(patch);
    if (!valid) return std::unexpected(valid.error());
    return rewrite_ai_config([&](Json& work) {
        if (valid->new_default) {
            if (*valid->new_default)
                work["default"] = **valid->new_default;
            else
                work["default"] = nullptr;
        }
        for (const auto& change : valid->changes) {
            Json& entry = object_member(object_member(work, "providers"), change.provider);
            entry[change.field] = change.value;
        }
    });
}

}  // namespace vonu
