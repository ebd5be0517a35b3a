/*
 * Serves page files from the embedded table: a binary search finds the entry, Brotli unpacks it,
 * and the content type and security policy are added. Nothing is cached, so each request
 * decompresses its file again. The start-up check runs the same decompression over the table and
 * discards the output.
 */
#include "shell/gtk/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <utility>

namespace vonu::shell {

namespace {

const EmbeddedFile* find_entry(std::string_view path) {
    const EmbeddedFile* begin = kEmbeddedFiles;
    const EmbeddedFile* end = kEmbeddedFiles + kEmbeddedFileCount;
    auto it = std::lower_bound(begin, end, path, [](const EmbeddedFile& e, std::string_view p) { return std::string_view(e.key) < p; });
    // lower_bound yields the first key not less than path, which may be a different file, so
    // equality is tested too. Only exact keys match: "/" does not find "/index.html".
    if (it == end || std::string_view(it->key) != path) return nullptr;
    return it;
}

std::optional<std::string> decompress(const EmbeddedFile& e) {
    std::string out(e.plain_size, '\0');
    // n goes in as the buffer's capacity and comes out as the bytes written. A longer stream fails
    // to decode, a shorter one leaves n below plain_size; both give none.
    size_t n = e.plain_size;
    if (BrotliDecoderDecompress(e.body_size, e.body, &n, reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        n != e.plain_size)
        return std::nullopt;
    return out;
}

}  // namespace

std::string content_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The comparison is case-sensitive, so "/app.JS" gets the generic type. No listed extension
    // ends with another, so their order does not matter.
    for (const auto& [ext, type] : types)
        if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return std::string(type);
    return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
    const EmbeddedFile* e = find_entry(path);
    if (e == nullptr) return std::nullopt;
    auto body = decompress(*e);
    if (!body) return std::nullopt;
    // A null csp is replaced by "" because a std::string must not be built from a null pointer.
    return Asset{std::move(*body), content_type_for(path), e->csp ? e->csp : ""};
}

bool verify_assets() {
    for (std::size_t i = 0; i < kEmbeddedFileCount; ++i)
        if (!decompress(kEmbeddedFiles[i])) return false;
    return true;
}

}  // namespace vonu::shell
