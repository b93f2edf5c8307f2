/*
 * Writes log lines to stdout or stderr as plain text or JSON, one line per call, flushed at once.
 * The format is chosen for the whole process through set_log_format and is read atomically for
 * each line, so it can change while other threads print.
 */
#include "node/console_line.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

namespace l1::node {
namespace {

std::atomic<LogFormat> log_format{LogFormat::kPlain};

// Clock readings before the epoch are clamped to 0.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void write_line(std::FILE* stream, std::string_view level, std::string_view line) {
  // In JSON mode the line becomes the text field of an object that also holds the level and the
  // time.
  std::string whole = log_format.load() == LogFormat::kJson ? json_log_line(level, line, now_ms()) : std::string(line);
  whole.push_back('\n');
  // A closed terminal must not stop the node: failures are ignored.
  std::fwrite(whole.data(), 1, whole.size(), stream);
  // Every line is flushed, so it appears at once even when the stream is buffered.
  std::fflush(stream);
}

}  // namespace

void set_log_format(LogFormat format) { log_format.store(format); }

std::string json_log_line(std::string_view level, std::string_view text, std::uint64_t unix_ms) {
  // unix_ms 1500 gives second 1 and the fraction ".500".
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned>(unix_ms % 1000));
  // nlohmann's object keeps its members sorted by name.
  const nlohmann::json object = {{"level", level}, {"text", text}, {"time", stamp}};
  // dump(-1) gives one compact line, and the replace handler puts replacement characters in place
  // of invalid UTF-8 instead of throwing.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Plain lines go to stdout at level "info" and error lines to stderr at level "error".
void print_line(std::string_view line) { write_line(stdout, "info", line); }
void print_error_line(std::string_view line) { write_line(stderr, "error", line); }

}  // namespace l1::node
