#pragma once
// The page files, compressed into the module at build time (tools/embed_gen).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vonu::shell {

struct EmbeddedFile {
    const char* key;            // "/index.html"
    const unsigned char* body;  // one Brotli stream
    std::size_t body_size;
    std::size_t plain_size;
    const char* csp;  // content security policy for HTML files, else nullptr
};

// Generated table, sorted by key.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

struct Asset {
    std::string body;          // decompressed
    std::string content_type;  // with charset for text
    std::string csp;           // empty unless HTML
};

// The file whose key equals path; none for an unknown key or a body that
// does not decompress to its recorded size.
std::optional<Asset> find_asset(std::string_view path);

// Content type from the key's extension.
std::string content_type_for(std::string_view key);

// Every entry decompresses to its recorded size (checked once at start).
bool verify_assets();

}  // namespace vonu::shell
