// Whole-line output. A line that cannot be written to standard output is
// fatal: a command must not report success with its output lost.
#pragma once

#include <string_view>

namespace l1::cli {

void print_line(std::string_view line);
void print_error_line(std::string_view line);

}  // namespace l1::cli
