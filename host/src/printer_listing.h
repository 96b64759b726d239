// "list_printers".
#pragma once

#include <string_view>

#include "api_error.h"
#include "qv/json.h"

namespace qv::host {

// Parses the outputs of `lpstat -p -d -v` and `lpstat -e` into the result object.
json::Value build_printer_listing(std::string_view status_output, std::string_view destinations_output);

// The handler: both lpstat runs under the "list_printers" watchdog.
ApiResult<json::Value> handle_list_printers();

}  // namespace qv::host
