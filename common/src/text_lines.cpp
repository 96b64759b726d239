// STUB: to be implemented
#include "qv/text_lines.h"
namespace qv {
std::vector<std::string_view> split_lines(std::string_view) { return {}; }
std::vector<std::string_view> split_words(std::string_view) { return {}; }
std::string_view first_word(std::string_view) { return {}; }
}
