#pragma once
// Pieces of the URL parser shared between its source files.
#include <expected>
#include <string>
#include <string_view>

namespace vonu::url_detail {

// The percent-encode sets of the URL Standard, each a superset of the one before
// (special-query and path both extend query).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends byte b, percent-encoded when the set holds it (every non-ASCII byte is
// in every set, which makes byte-wise encoding of UTF-8 text equal to UTF-8
// percent-encoding of its code points).
void percent_encode(std::string& out, unsigned char b, EncodeSet set);

std::string percent_decode(std::string_view input);

// The value of an ASCII hex digit, -1 for any other character.
int hex_value(char c);

// UTS #46 ToASCII of a domain as the URL Standard runs it (url_idna.cpp); the
// caller checks the result for forbidden code points.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

// The host parser: returns the serialised host. `opaque` is set for
// non-special schemes.
std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque);

}  // namespace vonu::url_detail
