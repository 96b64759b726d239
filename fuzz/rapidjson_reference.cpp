// Built without UBSan: RapidJSON's own stack does pointer arithmetic on a
// null pointer (internal/stack.h), which the sanitizer would report as ours.
#include "rapidjson_reference.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

namespace qv::fuzz {
namespace {

json::Value convert(const rapidjson::Value& v) {
  if (v.IsNull()) return json::Value();
  if (v.IsBool()) return json::Value(v.GetBool());
  if (v.IsString()) return json::Value(std::string(v.GetString(), v.GetStringLength()));
  if (v.IsUint64()) return json::Value(json::Number{json::Number::Form::Unsigned, v.GetUint64(), 0, 0});
  if (v.IsInt64()) return json::Value(json::Number{json::Number::Form::Negative, 0, v.GetInt64(), 0});
  if (v.IsNumber()) return json::Value(json::Number{json::Number::Form::Float, 0, 0, v.GetDouble()});
  if (v.IsArray()) {
    json::Array a;
    a.reserve(v.Size());
    for (const auto& e : v.GetArray()) a.push_back(convert(e));
    return json::Value(std::move(a));
  }
  json::Object o;
  for (const auto& m : v.GetObject()) {
    o.insert_or_assign(std::string(m.name.GetString(), m.name.GetStringLength()), convert(m.value));
  }
  return json::Value(std::move(o));
}

}  // namespace

std::optional<json::Value> rapidjson_read(std::string_view doc, std::string& error) {
  rapidjson::Document d;
  // Straight from memory: Parse(text, length) would skip byte-order-mark
  // bytes in front (each of them, even alone), which are not JSON.
  // Its full-precision number path is not used: in this version it misreads
  // zeros with exponents (0e-40 as 1.99e-59) and crashes on long fractions.
  rapidjson::MemoryStream in(doc.data(), doc.size());
  d.ParseStream<rapidjson::kParseValidateEncodingFlag, rapidjson::UTF8<>>(in);
  if (d.HasParseError()) {
    error = rapidjson::GetParseError_En(d.GetParseError());
    return std::nullopt;
  }
  return convert(d);
}

}  // namespace qv::fuzz
