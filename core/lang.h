#pragma once
// The two built-in language tables and the current language.
#include <array>
#include <string>
#include <string_view>

#include "util/json.h"

namespace vonu {

struct Language {
    std::string_view code;
    std::string_view name;
};
// The language list, in its order.
inline constexpr std::array<Language, 2> LANGUAGES{{{"vi", "Tiếng Việt"}, {"en", "English"}}};

// True when code is, byte for byte, a code of LANGUAGES.
bool is_language_code(std::string_view code);

// CURRENT_LANGUAGE: "vi" while empty.
std::string current_language();
// Replaces CURRENT_LANGUAGE with code; checks nothing.
void set_language(std::string_view code);

// The English table for exactly "en", the Vietnamese table otherwise; parsed
// from its built-in text on every call ("_meta" first, keys in order). An
// empty object if the text did not parse.
Json language_table(std::string_view code);

// The table as a JSON object value, keys in order (the "dict"/"fallback" of i18n_get).
Json language_table_map(const Json& table);

// The text of key in the current language, else in Vietnamese, else key.
std::string translate(std::string_view key);

}  // namespace vonu
