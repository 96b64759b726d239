// RapidJSON as a second JSON reader for the fuzzing targets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/json.h"

namespace qv::fuzz {

// Reads `doc` with RapidJSON, strictly (UTF-8 checked, nothing but white
// space after the value; its default number conversion, which may be off by
// a few units in the last place), as a generic value:
// repeated keys keep the later member, unsigned integers stay Unsigned,
// negative ones Negative, every other number is Float. On failure, nothing,
// and `error` gets RapidJSON's message.
std::optional<json::Value> rapidjson_read(std::string_view doc, std::string& error);

}  // namespace qv::fuzz
