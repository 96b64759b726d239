// STUB: to be implemented
#include "qv/utf8.h"
namespace qv::utf8 {
bool valid(std::string_view) { return true; }
std::string decode_lossy(std::string_view b) { return std::string(b); }
bool is_white_space(char32_t) { return false; }
std::string_view trim(std::string_view t) { return t; }
std::size_t char_count(std::string_view t) { return t.size(); }
std::string_view first_chars(std::string_view t, std::size_t) { return t; }
char32_t next(std::string_view t, std::size_t& i) { return static_cast<unsigned char>(t[i++]); }
void append(std::string& out, char32_t cp) { out.push_back(static_cast<char>(cp)); }
}
