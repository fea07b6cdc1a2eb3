// A record as one line of JSON text, as a child writes its channel: the text
// nlohmann's dump(-1, ' ', false, error_handler_t::replace) gives, made in
// one pass over the value with the common cases (ASCII and valid UTF-8 runs,
// whole numbers) taken without its per-character steps.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vorn::vornhost {

// Appends `value` to `out`, byte for byte as the dump above writes it.
// Afterwards `out` holds what it held with the text after it; never raises
// for any value (text that is no UTF-8 is written as the dump replaces it).
void AppendJson(std::string& out, const nlohmann::json& value);

// Appends `utf8` as a JSON string (quotes and escapes), as the dump writes a
// string value.
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace vorn::vornhost
