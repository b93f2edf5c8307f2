/*
 * Looks up options by a linear scan of the argument list, and picks the log format from an option
 * first, then the environment, then a default.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <cstdlib>

namespace l1::cli {

std::optional<std::string_view> Arguments::value(std::string_view name) const {
  auto it = std::find(items_.begin(), items_.end(), name);
  // Example: for items {"run", "--data"}, asking for "--data" finds the last element and returns
  // nothing. A repeated option returns the value after its first occurrence.
  if (it == items_.end() || it + 1 == items_.end()) return std::nullopt;
  return std::string_view(*(it + 1));
}

bool Arguments::flag(std::string_view name) const {
  return std::find(items_.begin(), items_.end(), name) != items_.end();
}

Result<node::LogFormat, std::string> log_format(const Arguments& args) {
  std::optional<std::string_view> text = args.value("--log-format");
  if (!text) {
    const char* env = std::getenv("L1_LOG_FORMAT");
    if (env == nullptr) return node::LogFormat::kPlain;
    // The environment value goes through the same check, so an unknown value there also fails. It
    // is read only when the option is absent.
    text = env;
  }
  if (*text == "plain") return node::LogFormat::kPlain;
  if (*text == "json") return node::LogFormat::kJson;
  return Err{std::string("log format must be plain or json")};
}

}  // namespace l1::cli
