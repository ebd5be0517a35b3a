#include "ai/ask.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "ai/ai_config.h"
#include "ai/keys.h"
#include "ai/provider_table.h"
#include "ai/sidecar.h"

namespace vonu {

namespace {

constexpr std::uint32_t DEFAULT_MAX_TOKENS = 4096;
constexpr std::uint32_t MAX_TOKENS_LIMIT = 64000;

}  // namespace

std::expected<std::string, std::string> ask(const AskRequest& request) {
    const Json config = load_ai_config();

    ProviderInfo provider;
    if (request.provider && !request.provider->empty()) {
        auto found = find_provider(*request.provider);
        if (!found) return std::unexpected(found.error());
        provider = *found;
    } else {
        const auto chosen = default_provider(config);
        if (!chosen) return std::unexpected("Chưa chọn nhà cung cấp AI. Mở VONU AI để khai báo.");
        provider = *find_provider(*chosen);
    }

    if (trim_white_space(request.prompt).empty() && !request.image) {
        return std::unexpected("Không có nội dung để gửi AI.");
    }

    std::string model;
    if (request.model && !trim_white_space(*request.model).empty()) {
        auto checked = check_model(provider.id, *request.model);
        if (!checked) return std::unexpected(checked.error());
        model = std::move(*checked);
    } else {
        model = resolve_model(config, provider);
    }

    const bool local = provider.id == "local";
    // The local server takes no key, so the keyring is not asked for one.
    std::optional<std::string> key = local ? std::nullopt : read_provider_key(provider.id, config);
    if (!key && !local && provider.id != "custom") {
        return std::unexpected(fmt::format("Chưa có khoá {}. Mở VONU AI để nhập.", provider.name));
    }

    std::string base_url = resolve_base_url(config, provider);
    if (provider.id == "custom" && (base_url.empty() || model.empty())) {
        return std::unexpected("Máy chủ riêng chưa có địa chỉ hoặc tên model. Mở VONU AI để nhập.");
    }
    if (local) {
        auto address = ensure_sidecar_started();
        if (!address) return std::unexpected(address.error());
        base_url = fmt::format("{}/v1", *address);
    }

    ProviderRequest call;
    call.id = provider.id;
    call.name = provider.name;
    call.model = std::move(model);
    call.base_url = std::move(base_url);
    call.system = request.system;
    call.prompt = request.prompt;
    call.key = std::move(key);
    call.image = request.image;
    call.max_tokens = request.max_tokens == 0 ? DEFAULT_MAX_TOKENS : std::min(request.max_tokens, MAX_TOKENS_LIMIT);
    call.json = request.json;

    auto outcome = send_provider_request(call);
    if (local) schedule_idle_stop();
    if (!outcome) write_ai_log(fmt::format("{}: {}", provider.id, outcome.error()));
    return outcome;
}

namespace ask_detail {

std::expected<std::string, std::string> run_on_ai_thread(
    const std::function<std::expected<std::string, std::string>()>& work) {
    std::optional<std::expected<std::string, std::string>> outcome;
    try {
        std::thread thread([&] {
            pthread_setname_np(pthread_self(), "vonu-ai");
            try {
                outcome = work();
            } catch (...) {
                // Left empty: reported below as an internal fault.
            }
        });
        thread.join();
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().message());
    }
    if (!outcome) return std::unexpected("Lỗi bên trong khi gọi AI.");
    return std::move(*outcome);
}

}  // namespace ask_detail

std::expected<std::string, std::string> run_provider_test(std::string_view provider) {
    auto found = find_provider(provider);
    if (!found) return std::unexpected(found.error());
    const auto started = std::chrono::steady_clock::now();

    AskRequest request;
    request.prompt = "Reply with the single word OK.";
    request.provider = std::string(found->id);
    request.max_tokens = 512;
    request.json = false;

    auto outcome = ask_detail::run_on_ai_thread([&] { return ask(request); });
    if (!outcome) return std::unexpected(outcome.error());

    const std::string model = resolve_model(load_ai_config(), *found);
    const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
    return fmt::format("Dùng được: {}, model {}, trả lời sau {:.1f} giây.", found->name, model, seconds);
}

}  // namespace vonu
