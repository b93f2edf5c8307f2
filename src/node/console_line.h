// Lines a running node prints for the person running it. Each line is one
// write, so lines from different threads never interleave.
#pragma once

#include <string_view>

namespace l1::node {

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error

}  // namespace l1::node
