#include "error_report.h"

#include "omnivale/error_handling.h"

namespace tarnix::detail {

void report_error(const std::string& text) { omnivale::error_handling::message_box(text.c_str()); }

void fatal_exit(const char* file, int line, const char* function, int status) {
    omnivale::error_handling::quick_exit(file, line, function, status);
}

} // namespace tarnix::detail
