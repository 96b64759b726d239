// STUB: to be implemented
#include "qv/json.h"
namespace qv::json {
std::string Error::text() const { return message; }
Reader::Reader(std::string_view d, int m) : doc_(d), remaining_depth_(m + 1) {}
Result<std::string> Reader::string(std::string_view) { return std::unexpected(Error{"stub"}); }
Result<bool> Reader::boolean(std::string_view) { return std::unexpected(Error{"stub"}); }
Result<std::uint64_t> Reader::u64() { return std::unexpected(Error{"stub"}); }
Result<std::uint32_t> Reader::u32() { return std::unexpected(Error{"stub"}); }
Result<std::uint16_t> Reader::u16() { return std::unexpected(Error{"stub"}); }
Result<Value> Reader::value() { return std::unexpected(Error{"stub"}); }
Result<void> Reader::skip() { return std::unexpected(Error{"stub"}); }
Result<bool> Reader::null_if_next() { return std::unexpected(Error{"stub"}); }
Result<void> Reader::sequence(std::string_view, FunctionRef<Result<void>(Reader&)>) { return std::unexpected(Error{"stub"}); }
Result<void> Reader::map(std::string_view, FunctionRef<Result<void>(Reader&, std::string)>) { return std::unexpected(Error{"stub"}); }
Result<void> Reader::record(const RecordShape&, FunctionRef<Result<void>(Reader&, std::size_t)>) { return std::unexpected(Error{"stub"}); }
Result<void> Reader::end() { return std::unexpected(Error{"stub"}); }
Error Reader::error_here(std::string m) const { return Error{std::move(m)}; }
Result<Value> parse(std::string_view, int) { return std::unexpected(Error{"stub"}); }
Writer::Writer(std::string& out, Style s) : out_(out), style_(s) {}
void Writer::begin_object() {}
void Writer::end_object() {}
void Writer::begin_array() {}
void Writer::end_array() {}
void Writer::key(std::string_view) {}
void Writer::string(std::string_view) {}
void Writer::u64(std::uint64_t) {}
void Writer::i64(std::int64_t) {}
void Writer::f64(double) {}
void Writer::boolean(bool) {}
void Writer::null() {}
void Writer::value(const Value&) {}
void Writer::before_value() {}
void append_string(std::string&, std::string_view) {}
std::string to_compact(const Value&) { return {}; }
std::string format_double(double) { return {}; }
}
