// The argument list of a command and the option lookup shared by all commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/console_line.h"
#include "util/result.h"

namespace l1::cli {

class Arguments {
 public:
  explicit Arguments(std::vector<std::string> items) : items_(std::move(items)) {}

  bool empty() const { return items_.empty(); }
  const std::string& command() const { return items_.front(); }
  const std::vector<std::string>& items() const { return items_; }

  // The element right after the first element equal to `name` (whatever it
  // looks like); absent when `name` is missing or is the last element.
  std::optional<std::string_view> value(std::string_view name) const;
  // Present when any element equals `name`.
  bool flag(std::string_view name) const;

 private:
  std::vector<std::string> items_;
};

// `--log-format plain|json`, else the L1_LOG_FORMAT environment variable,
// else plain; any other value: "log format must be plain or json".
Result<node::LogFormat, std::string> log_format(const Arguments& args);

}  // namespace l1::cli
