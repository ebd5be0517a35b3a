#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace vonu {

using Sha256Digest = std::array<unsigned char, 32>;

// Incremental SHA-256 (OpenSSL EVP); hex_digest gives lower-case hex.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // Each finishes the hash; call one of them once.
    Sha256Digest digest();
    std::string hex_digest();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

std::string sha256_hex(std::string_view data);

std::string to_hex(const unsigned char* data, size_t size);

}  // namespace vonu
