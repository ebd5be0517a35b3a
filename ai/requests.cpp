/*
 * Turns one resolved request into a provider call, and the provider's JSON answer into plain text
 * or one message for the user. send_provider_request picks the shape by provider id, passes the
 * parsed answer to the reader for that shape, and sends the outcome, good or bad, through
 * finish_answer. Transport errors, refusals and cut-off answers all travel as the error side of
 * std::expected, so the key is masked in one place. The readers look fields up through small
 * helpers that return null for a missing or wrongly shaped part. No state is kept between calls.
 */
#include "ai/requests.h"

#include <fmt/format.h>

#include <cstddef>

#include "ai/messages_client.h"
#include "ai/provider_table.h"
#include "util/base64.h"

namespace vonu {

namespace {

// Added by build_system_text. For provider "custom" it is the only request for JSON in the call,
// since build_chat_call leaves out response_format there.
constexpr std::string_view JSON_SENTENCE = "Return only one valid JSON value, no explanation, no code fence.";

std::string refused(const ProviderRequest& r) { return fmt::format("Model của {} từ chối nội dung này.", r.name); }

std::string cut_off(const ProviderRequest& r) {
    return fmt::format("Câu trả lời của {} bị cắt vì quá dài. Chia nhỏ nội dung rồi thử lại.", r.name);
}

// Compares from the first character, so "gpt-5" matches "gpt-5-mini" while "o4" does not match
// "gpt-4o".
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes) {
        if (text.starts_with(p)) return true;
    }
    return false;
}

// Null when value is not an object or has no such name, so lookups need no type check first. A
// field holding JSON null still gives a non-null pointer. The pointer leads into value and is
// valid only while value lives unchanged.
const Json* member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// Takes a null pointer so that the result of member() can be passed straight in.
const Json* first_element(const Json* value) {
    if (!value || !value->is_array() || value->empty()) return nullptr;
    return &(*value)[0];
}

// A bare scalar such as 5 or "ok" is valid JSON but gives false here.
bool is_object_or_array_text(std::string_view text) {
    const auto parsed = parse_json_limited(text);
    return parsed && (parsed->is_object() || parsed->is_array());
}

// From the first opening to the last closing character, when the closing one
// lies after the opening one.
std::optional<std::pair<std::size_t, std::size_t>> span(std::string_view text, char open, char close) {
    const std::size_t first = text.find(open);
    const std::size_t last = text.rfind(close);
    // In `ok {"a":1} end` the braces give {3, 9}. The test for a missing closer is needed because
    // npos is the largest size_t and would pass as lying after the opener.
    if (first == std::string_view::npos || last == std::string_view::npos || last <= first) return std::nullopt;
    return std::pair{first, last};
}

}  // namespace

HttpCaller ProviderRequest::caller() const {
    HttpCaller c{id, name, model, std::nullopt};
    // With no key the field stays nullopt instead of becoming an empty string, so the two cases
    // remain distinct.
    if (key) c.key = std::string_view(*key);
    return c;
}

std::string build_system_text(const ProviderRequest& request) {
    if (!request.json) return std::string(trim_white_space(request.system));
    // Trimming comes after the join: with an empty system text the join starts with a newline, and
    // the trim leaves just the JSON sentence.
    return std::string(trim_white_space(fmt::format("{}\n{}", request.system, JSON_SENTENCE)));
}

// The image, when there is one, goes in as the first part and the prompt follows it;
// build_chat_call uses the reverse order.
ProviderCall build_gemini_call(const ProviderRequest& request) {
    Json parts = Json::array();
    if (request.image) {
        parts.push_back(Json{{"inlineData",
                              Json{{"mimeType", request.image->media_type}, {"data", base64_encode(request.image->bytes)}}}});
    }
    parts.push_back(Json{{"text", request.prompt}});

    Json generation = Json::object();
    // The limit sent is 8192 above the requested one: 1000 becomes 9192, and the top value 64000
    // becomes 72192.
    generation["maxOutputTokens"] = static_cast<std::uint64_t>(request.max_tokens) + 8192;
    if (request.json) generation["responseMimeType"] = "application/json";

    Json body = Json::object();
    body["contents"] = Json::array({Json{{"role", "user"}, {"parts", std::move(parts)}}});
    body["generationConfig"] = std::move(generation);
    // Text that is empty or only white space leaves the field out instead of sending an empty
    // instruction.
    if (const std::string system = build_system_text(request); !system.empty()) {
        body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", system}}})}};
    }
    // The model is put into the URL path without escaping, so this relies on the validation done
    // before. The key travels in a header, not in the URL; an absent key sends that header with an
    // empty value.
    return ProviderCall{fmt::format("{}/models/{}:generateContent", request.base_url, request.model),
                        {{"x-goog-api-key", request.key.value_or("")}},
                        std::move(body)};
}

// Serves each id other than "gemini" and "anthropic". The ids differ only in the token field, the
// JSON switch and a few extra fields, so a change to the common part reaches all of them.
ProviderCall build_chat_call(const ProviderRequest& request) {
    Json content;
    if (request.image) {
        // With an image the content must be an array of typed parts, and the picture becomes a
        // data URL such as "data:image/png;base64,...". Without one it is a plain string.
        content = Json::array(
            {Json{{"type", "text"}, {"text", request.prompt}},
             Json{{"type", "image_url"},
                  {"image_url", Json{{"url", fmt::format("data:{};base64,{}", request.image->media_type,
                                                         base64_encode(request.image->bytes))}}}}});
    } else {
        content = request.prompt;
    }
    Json messages = Json::array();
    if (const std::string system = build_system_text(request); !system.empty()) {
        messages.push_back(Json{{"role", "system"}, {"content", system}});
    }
    messages.push_back(Json{{"role", "user"}, {"content", std::move(content)}});

    Json body = Json::object();
    body["model"] = request.model;
    body["messages"] = std::move(messages);
    // The answer is read as a single JSON document, which a streamed reply would not be.
    body["stream"] = false;
    // OpenAI gets its own field name and the 8192 extra tokens; other ids get the limit unchanged.
    // A limit of 1000 is sent as 9192 here and as 1000 below.
    if (request.id == "openai") {
        body["max_completion_tokens"] = static_cast<std::uint64_t>(request.max_tokens) + 8192;
        if (starts_with_any(request.model, {"gpt-5", "gpt-6", "o3", "o4"})) body["reasoning_effort"] = "low";
    } else {
        body["max_tokens"] = request.max_tokens;
    }
    // Without this field, JSON from "custom" depends on the system sentence and on the extraction
    // in finish_answer.
    if (request.json && request.id != "custom") body["response_format"] = Json{{"type", "json_object"}};
    if (request.id == "local") {
        body["temperature"] = float_json(0.2f);
        body["chat_template_kwargs"] = Json{{"enable_thinking", false}};
    }
    HttpHeaders headers;
    // Without a key the header is left out altogether, unlike the empty header of the Gemini call.
    if (request.key) headers.emplace_back("Authorization", fmt::format("Bearer {}", *request.key));
    return ProviderCall{fmt::format("{}/chat/completions", request.base_url), std::move(headers), std::move(body)};
}

std::expected<std::string, std::string> read_gemini_answer(const ProviderRequest& request, const Json& answer) {
    // Checked first because a blocked prompt can come back without any candidate, which would
    // otherwise be reported as an empty answer.
    if (const Json* feedback = member(answer, "promptFeedback")) {
        if (const Json* reason = member(*feedback, "blockReason"); reason && reason->is_string()) {
            return std::unexpected(refused(request));
        }
    }
    const Json* candidate = first_element(member(answer, "candidates"));
    // A missing candidate or reason counts as a normal end. The text then stays empty and
    // finish_answer reports it.
    std::string finish = "STOP";
    if (candidate) {
        if (const Json* reason = member(*candidate, "finishReason"); reason && reason->is_string()) {
            finish = reason->get<std::string>();
        }
    }
    for (std::string_view blocked : {"SPII", "SAFETY", "BLOCKLIST", "RECITATION", "IMAGE_SAFETY", "PROHIBITED_CONTENT"}) {
        if (finish == blocked) return std::unexpected(refused(request));
    }
    // Text received up to the limit is dropped; the user gets the message instead of half an
    // answer.
    if (finish == "MAX_TOKENS") return std::unexpected(cut_off(request));

    std::string text;
    const Json* content = candidate ? member(*candidate, "content") : nullptr;
    const Json* parts = content ? member(*content, "parts") : nullptr;
    if (parts && parts->is_array()) {
        for (const Json& part : *parts) {
            const Json* thought = member(part, "thought");
            // Only a boolean true marks a part as thought. A part without the flag belongs to the
            // answer.
            if (thought && thought->is_boolean() && thought->get<bool>()) continue;
            // Parts are joined with nothing between them: "Hel" and "lo" give "Hello".
            if (const Json* t = member(part, "text"); t && t->is_string()) text += t->get_ref<const std::string&>();
        }
    }
    return text;
}

std::expected<std::string, std::string> read_chat_answer(const ProviderRequest& request, const Json& answer) {
    // Handles an error object inside a body that http_post_json returned as an answer. An "error"
    // field holding null is no error.
    if (const Json* error = member(answer, "error"); error && !error->is_null()) {
        // Stays 400 when the code is missing, negative or not an integer, such as a text code.
        long code = 400;
        if (const Json* c = member(*error, "code")) {
            if (c->is_number_unsigned()) {
                code = static_cast<std::uint16_t>(c->get<std::uint64_t>());
            } else if (c->is_number_integer() && c->get<std::int64_t>() >= 0) {
                code = static_cast<std::uint16_t>(c->get<std::int64_t>());
            }
        }
        // The whole answer goes into the message, not just its error object. Masking of the key
        // follows in finish_answer.
        return std::unexpected(status_message(request.caller(), code, compact_json(answer)));
    }
    const Json* choice = first_element(member(answer, "choices"));
    const Json* message = choice ? member(*choice, "message") : nullptr;
    if (message) {
        // An empty refusal string is not a refusal, so the content is still read.
        if (const Json* refusal = member(*message, "refusal");
            refusal && refusal->is_string() && !refusal->get_ref<const std::string&>().empty()) {
            return std::unexpected(refused(request));
        }
    }
    if (choice) {
        if (const Json* finish = member(*choice, "finish_reason"); finish && finish->is_string()) {
            if (*finish == "content_filter") return std::unexpected(refused(request));
            if (*finish == "length") return std::unexpected(cut_off(request));
        }
    }
    const Json* content = message ? member(*message, "content") : nullptr;
    // Missing content is not an error at this point: the empty string becomes the "empty answer"
    // message in finish_answer. Content that is null or a number ends the same way.
    if (!content) return std::string();
    if (content->is_string()) return content->get<std::string>();
    std::string text;
    if (content->is_array()) {
        for (const Json& part : *content) {
            if (const Json* t = member(part, "text"); t && t->is_string()) text += t->get_ref<const std::string&>();
        }
    }
    return text;
}

// Stricter than the other two readers: a block without a type, or a text block without text, fails
// the whole answer.
std::expected<std::string, std::string> read_messages_answer(const ProviderRequest& request, const Json& answer) {
    const Json* content = member(answer, "content");
    if (!content || !content->is_array()) return std::unexpected(unreadable_messages_answer(request));
    // Only the text after the last "fallback" block answers the prompt.
    std::size_t start = 0;
    // This pass checks every block, even those before a fallback. The second loop relies on it
    // when it dereferences member() without a null test.
    for (std::size_t i = 0; i < content->size(); ++i) {
        const Json* type = member((*content)[i], "type");
        if (!type || !type->is_string()) return std::unexpected(unreadable_messages_answer(request));
        if (*type == "text") {
            const Json* text = member((*content)[i], "text");
            if (!text || !text->is_string()) return std::unexpected(unreadable_messages_answer(request));
        }
        // For text, fallback, text the start is 2. If a fallback comes last, start equals the size
        // and the text stays empty.
        if (*type == "fallback") start = i + 1;
    }
    if (const Json* stop = member(answer, "stop_reason"); stop && stop->is_string()) {
        if (*stop == "max_tokens") return std::unexpected(cut_off(request));
        if (*stop == "refusal") return std::unexpected(refused(request));
    }
    std::string text;
    for (std::size_t i = start; i < content->size(); ++i) {
        const Json& block = (*content)[i];
        if (*member(block, "type") == "text") text += member(block, "text")->get_ref<const std::string&>();
    }
    return text;
}

std::expected<std::string, std::string> finish_answer(const ProviderRequest& request,
                                                      std::expected<std::string, std::string> outcome) {
    if (!outcome) return std::unexpected(mask_key_in_text(outcome.error(), request.caller().key));
    // A view into outcome, which ends with this function; each return below therefore copies it
    // into a new string.
    const std::string_view text = trim_white_space(*outcome);
    if (text.empty()) return std::unexpected(fmt::format("{} trả về rỗng.", request.name));
    if (!request.json || is_object_or_array_text(text)) return std::string(text);

    const auto object = span(text, '{', '}');
    const auto array = span(text, '[', ']');
    std::optional<std::pair<std::size_t, std::size_t>> chosen = object;
    // The bracket that opens first wins. In `[{"a":1}]` the object spans 1 to 7 and the array 0 to
    // 8, so the whole list is kept and not just its inner object.
    if (array && (!object || array->first < object->first)) chosen = array;
    if (chosen) {
        const std::string_view candidate = text.substr(chosen->first, chosen->second - chosen->first + 1);
        // Parsed again because the outermost brackets may enclose prose or several values. Only
        // the chosen span is tried.
        if (is_object_or_array_text(candidate)) return std::string(candidate);
    }
    return std::unexpected(fmt::format("{} trả về không đúng dạng JSON.", request.name));
}

std::expected<std::string, std::string> send_provider_request(const ProviderRequest& request) {
    std::expected<std::string, std::string> outcome;
    if (request.id == "gemini") {
        const ProviderCall call = build_gemini_call(request);
        auto answer = http_post_json(request.caller(), call.url, call.headers, call.body);
        outcome = answer ? read_gemini_answer(request, *answer) : std::unexpected(answer.error());
    } else if (request.id == "anthropic") {
        // Builds and posts the call by itself, so this branch has no ProviderCall.
        auto answer = send_messages_request(request);
        outcome = answer ? read_messages_answer(request, *answer) : std::unexpected(answer.error());
    } else {
        const ProviderCall call = build_chat_call(request);
        auto answer = http_post_json(request.caller(), call.url, call.headers, call.body);
        outcome = answer ? read_chat_answer(request, *answer) : std::unexpected(answer.error());
    }
    return finish_answer(request, std::move(outcome));
}

}  // namespace vonu
