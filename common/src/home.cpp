// STUB: to be implemented
#include "qv/home.h"
namespace qv {
std::optional<std::string> home_folder() { return std::nullopt; }
}
