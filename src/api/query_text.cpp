// Query text reading for the explorer and exchange routes.
#include "api/query_text.h"

#include <algorithm>

#include "util/text.h"

namespace l1::api {

// Pairs are cut at each "&"; looping while start <= size also checks the empty pair after a
// trailing "&". For "a=1&b": key "a" gives "1", key "b" gives empty (no "="), key "c" gives
// nothing.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == key) {
      return equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

Paging parse_paging(std::string_view query) {
  Paging paging;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    // Parsed once for either key; for other keys the result is unused.
    const ParsedNumber n = parse_unsigned(value, UINT64_MAX);
    if (key == "limit") {
      if (value.empty()) {
        paging.limit = 1;
      } else if (!n.error) {
        paging.limit = std::clamp<std::uint64_t>(n.value, 1, kLargestPage);
      } else if (*n.error == NumberError::kTooLarge) {
        paging.limit = kLargestPage;
      }
    } else if (key == "before") {
      // before=0 and before=abc both reset to the newest entry, even after an earlier valid
      // before.
      paging.before = n.error || n.value == 0 ? std::nullopt : std::optional<std::uint64_t>(n.value);
    }
  }
  return paging;
}

PageRange page_range(const Paging& paging, std::uint64_t count, std::uint64_t skipped) {
  // before is at least 1 here, so before - 1 cannot wrap. Example: before=11, count 50, limit 25,
  // skipped 0 gives top 10, size 10 (numbers 10 down to 1); count 5 with skipped 5 gives an empty
  // page.
  const std::uint64_t top = paging.before ? std::min(*paging.before - 1, count) : count;
  if (top <= skipped) return {};
  return {top, std::min(top - skipped, paging.limit)};
}

}  // namespace l1::api
