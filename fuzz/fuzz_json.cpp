// The JSON reader and writers: generic values and records.
//
// Properties: a document that reads as a value reads again, equal, from its
// compact and from its pretty form, and the compact form is a fixed point;
// a reading error has a position inside the document; a document that reads
// as a record (object or array form, nested records, a map, optional and
// defaulted fields) reads again, equal, from the record written back in
// either form.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/json.h"
#include "qv/utf8.h"
#include "rapidjson_reference.h"

namespace {

using namespace qv;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_json: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

void check_error_position(std::string_view doc, const json::Error& e) {
  require(!e.message.empty(), "error without a message");
  require(!e.text().empty(), "error without a text");
  if (e.line == 0) return;
  std::size_t lines = 1;
  for (char c : doc) lines += c == '\n';
  require(e.line <= lines, "error line beyond the document", e.text());
  require(e.column <= doc.size(), "error column beyond the document", e.text());
}

// --- a second opinion --------------------------------------------------------
//
// RapidJSON (rapidjson_reference.h), strict (UTF-8 checked), must agree on
// which documents are JSON and on what they hold. Only the nesting limit
// (127 levels here, none there) and repeated keys (the later member wins
// here, RapidJSON keeps both) differ by design.

// Numbers compare by value when the two readers chose different forms
// (RapidJSON reads "-0" as an integer, for one). RapidJSON's conversion of
// decimals is not exact (long digit strings come out many units in the
// last place off), so they need only agree to 13 significant digits.
bool same_number(const json::Number& a, const json::Number& b) {
  if (a.form == b.form && a.form == json::Number::Form::Unsigned) return a.u == b.u;
  if (a.form == b.form && a.form == json::Number::Form::Negative) return a.i == b.i;
  auto as_double = [](const json::Number& n) {
    return n.form == json::Number::Form::Unsigned   ? static_cast<double>(n.u)
           : n.form == json::Number::Form::Negative ? static_cast<double>(n.i)
                                                    : n.f;
  };
  const double x = as_double(a);
  const double y = as_double(b);
  return x == y || std::fabs(x - y) <= 1e-13 * std::max(std::fabs(x), std::fabs(y));
}

bool same(const json::Value& ours, const json::Value& theirs) {
  if (ours.kind() != theirs.kind()) return false;
  switch (ours.kind()) {
    case json::Value::Kind::Number: return same_number(*ours.as_number(), *theirs.as_number());
    case json::Value::Kind::Array: {
      const json::Array& a = *ours.as_array();
      const json::Array& b = *theirs.as_array();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    }
    case json::Value::Kind::Object: {
      const json::Object& a = *ours.as_object();
      const json::Object& b = *theirs.as_object();
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !same(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return ours == theirs;
  }
}

bool all_strings_utf8(const json::Value& v) {
  if (const std::string* s = v.as_string()) return utf8::valid(*s);
  if (const json::Array* a = v.as_array()) {
    for (const auto& e : *a) {
      if (!all_strings_utf8(e)) return false;
    }
  }
  if (const json::Object* o = v.as_object()) {
    for (const auto& [k, e] : *o) {
      if (!utf8::valid(k) || !all_strings_utf8(e)) return false;
    }
  }
  return true;
}

void check_against_rapidjson(std::string_view doc, const json::Result<json::Value>& ours) {
  std::string error;
  const std::optional<json::Value> theirs = fuzz::rapidjson_read(doc, error);
  if (ours) {
    // RapidJSON also refuses a zero with a huge exponent (0.0e3372036800),
    // which is simply 0 here.
    if (!theirs && error.starts_with("Number too big")) return;
    require(theirs.has_value(), "RapidJSON refuses a document read here:", error);
    require(same(*ours, *theirs), "RapidJSON reads the document differently:", doc);
  } else if (ours.error().message != "recursion limit exceeded" && doc.find('\0') == std::string_view::npos) {
    // RapidJSON takes a NUL byte for the end of its input, and it turns an
    // escaped lone trailing surrogate ("\ude00") into bytes that are not
    // UTF-8; both are refused here.
    if (theirs && !all_strings_utf8(*theirs)) return;
    // RapidJSON also takes some unpaired surrogate escapes (a leading one
    // followed by another escape) that are refused here on purpose.
    const std::string& why = ours.error().message;
    if (why == "lone leading surrogate in hex escape" || why == "unexpected end of hex escape") return;
    require(!theirs.has_value(), "RapidJSON reads a document refused here:", ours.error().text());
  }
}

void check_value(std::string_view doc) {
  auto v = json::parse(doc);
  check_against_rapidjson(doc, v);
  if (!v) {
    check_error_position(doc, v.error());
    return;
  }
  const std::string compact = json::to_compact(*v);
  auto again = json::parse(compact);
  require(again.has_value(), "compact form does not read:", compact);
  require(*again == *v, "compact form reads differently:", compact);
  require(json::to_compact(*again) == compact, "compact form is not a fixed point:", compact);

  std::string pretty;
  json::Writer writer(pretty, json::Writer::Style::Pretty);
  writer.value(*v);
  auto from_pretty = json::parse(pretty);
  require(from_pretty.has_value(), "pretty form does not read:", pretty);
  require(*from_pretty == *v, "pretty form reads differently:", pretty);
}

// --- records ----------------------------------------------------------------

struct Item {
  std::string name;                              // required
  std::uint16_t count = 7;                       // defaulted
  std::optional<std::vector<std::string>> tags;  // optional (null: absent)
  bool flag = false;                             // defaulted
  json::Value extra;                             // defaulted (null)
  bool operator==(const Item&) const = default;
};

struct Box {
  std::uint64_t id = 0;                       // required
  std::vector<Item> items;                    // required
  std::map<std::string, std::uint32_t> index;  // defaulted
  bool operator==(const Box&) const = default;
};

constexpr json::Field ITEM_FIELDS[] = {{"name", json::Presence::Required},
                                       {"count", json::Presence::Defaulted},
                                       {"tags", json::Presence::Optional},
                                       {"flag", json::Presence::Defaulted},
                                       {"extra", json::Presence::Defaulted}};
constexpr json::RecordShape ITEM_SHAPE{"Item", ITEM_FIELDS};
constexpr json::Field BOX_FIELDS[] = {{"id", json::Presence::Required},
                                      {"items", json::Presence::Required},
                                      {"index", json::Presence::Defaulted}};
constexpr json::RecordShape BOX_SHAPE{"Box", BOX_FIELDS};

template <class T>
json::Result<void> store(json::Result<T> read, T& slot) {
  if (!read) return std::unexpected(std::move(read.error()));
  slot = std::move(*read);
  return {};
}

json::Result<void> read_item(json::Reader& r, Item& item) {
  return r.record(ITEM_SHAPE, [&](json::Reader& in, std::size_t field) -> json::Result<void> {
    switch (field) {
      case 0: return store(in.string(), item.name);
      case 1: return store(in.u16(), item.count);
      case 2: {
        auto null = in.null_if_next();
        if (!null) return std::unexpected(null.error());
        if (*null) {
          item.tags.reset();
          return {};
        }
        item.tags.emplace();
        return in.sequence("a sequence", [&](json::Reader& e) -> json::Result<void> {
          auto text = e.string();
          if (!text) return std::unexpected(text.error());
          item.tags->push_back(std::move(*text));
          return {};
        });
      }
      case 3: return store(in.boolean(), item.flag);
      default: return store(in.value(), item.extra);
    }
  });
}

json::Result<void> read_box(json::Reader& r, Box& box) {
  return r.record(BOX_SHAPE, [&](json::Reader& in, std::size_t field) -> json::Result<void> {
    switch (field) {
      case 0: return store(in.u64(), box.id);
      case 1:
        return in.sequence("a sequence", [&](json::Reader& e) -> json::Result<void> {
          Item item;
          if (auto ok = read_item(e, item); !ok) return ok;
          box.items.push_back(std::move(item));
          return {};
        });
      default:
        return in.map("a map", [&](json::Reader& m, std::string key) -> json::Result<void> {
          auto n = m.u32();
          if (!n) return std::unexpected(n.error());
          box.index.insert_or_assign(std::move(key), *n);
          return {};
        });
    }
  });
}

std::optional<Box> read_box_document(std::string_view doc, int max_depth) {
  json::Reader reader(doc, max_depth);
  Box box;
  auto read = read_box(reader, box);
  if (read) read = reader.end();
  if (!read) {
    check_error_position(doc, read.error());
    return std::nullopt;
  }
  return box;
}

void write_item(json::Writer& w, const Item& item, bool as_array) {
  if (as_array) {
    w.begin_array();
    w.string(item.name);
    w.u64(item.count);
  } else {
    w.begin_object();
    w.key("name");
    w.string(item.name);
    w.key("count");
    w.u64(item.count);
  }
  if (!as_array && item.tags) w.key("tags");
  if (item.tags) {
    w.begin_array();
    for (const auto& t : *item.tags) w.string(t);
    w.end_array();
  } else if (as_array) {
    w.null();
  }
  if (!as_array) w.key("flag");
  w.boolean(item.flag);
  if (!as_array) w.key("extra");
  w.value(item.extra);
  if (as_array) {
    w.end_array();
  } else {
    w.end_object();
  }
}

std::string write_box(const Box& box, bool as_array, json::Writer::Style style) {
  std::string out;
  json::Writer w(out, style);
  if (as_array) {
    w.begin_array();
  } else {
    w.begin_object();
    w.key("id");
  }
  w.u64(box.id);
  if (!as_array) w.key("items");
  w.begin_array();
  for (const Item& item : box.items) write_item(w, item, as_array);
  w.end_array();
  if (!as_array) w.key("index");
  w.begin_object();
  for (const auto& [k, n] : box.index) {
    w.key(k);
    w.u64(n);
  }
  w.end_object();
  if (as_array) {
    w.end_array();
  } else {
    w.end_object();
  }
  return out;
}

void check_record(std::string_view doc) {
  // A deep limit keeps the written form (one level deeper in the array form
  // of nothing) within reach of the same reader.
  auto box = read_box_document(doc, 127);
  if (!box) return;
  for (bool as_array : {false, true}) {
    for (auto style : {json::Writer::Style::Compact, json::Writer::Style::Pretty}) {
      const std::string written = write_box(*box, as_array, style);
      auto again = read_box_document(written, 127);
      require(again.has_value(), "written record does not read:", written);
      require(*again == *box, "written record reads differently:", written);
    }
  }
}

void check_scalars(std::string_view doc) {
  // The typed readers on a whole document: each either reads or fails with
  // a positioned error, and what it reads agrees with the generic value.
  const auto generic = json::parse(doc);
  {
    json::Reader r(doc);
    auto u = r.u64();
    if (u && r.end()) {
      require(generic.has_value(), "u64 read a document the generic reader refuses", doc);
      const json::Number* n = generic->as_number();
      require(n != nullptr && n->form == json::Number::Form::Unsigned && n->u == *u, "u64 differs", doc);
    }
  }
  {
    json::Reader r(doc);
    auto s = r.string();
    if (s && r.end()) {
      require(generic.has_value() && generic->as_string() != nullptr && *generic->as_string() == *s,
              "string differs", doc);
    }
  }
  {
    json::Reader r(doc);
    if (auto skipped = r.skip(); skipped && r.end()) {
      // skip() has no depth limit but otherwise accepts what value() accepts,
      // apart from the UTF-8 check that only decoded strings get.
    } else if (generic) {
      fail("skip refused a document that reads as a value", doc);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  check_value(doc);
  check_record(doc);
  check_scalars(doc);
  return 0;
}
