#include "cli/arguments.h"

#include <algorithm>

namespace l1::cli {

std::optional<std::string_view> Arguments::value(std::string_view name) const {
  auto it = std::find(items_.begin(), items_.end(), name);
  if (it == items_.end() || it + 1 == items_.end()) return std::nullopt;
  return std::string_view(*(it + 1));
}

bool Arguments::flag(std::string_view name) const {
  return std::find(items_.begin(), items_.end(), name) != items_.end();
}

}  // namespace l1::cli
