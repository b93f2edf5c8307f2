// Lines a running node prints for the person running it. Each line is one
// write, so lines from different threads never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace l1::node {

// Plain lines, or one JSON object per line for log collectors:
// {"level":"info"|"error","text":...,"time":"2026-01-02T03:04:05.678Z"}.
enum class LogFormat { kPlain, kJson };

// Set once at start, before other threads print.
void set_log_format(LogFormat format);

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error

// The JSON form of one line; `unix_ms` is the wall-clock time.
std::string json_log_line(std::string_view level, std::string_view text, std::uint64_t unix_ms);

}  // namespace l1::node
