// STUB: to be implemented
#include "printer_listing.h"
namespace qv::host {
json::Value build_printer_listing(std::string_view, std::string_view) { return {}; }
ApiResult<json::Value> handle_list_printers() { return std::unexpected(api_error(code::PRINT_SYSTEM_UNAVAILABLE, "stub")); }
}
