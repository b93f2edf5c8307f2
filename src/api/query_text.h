// Query texts of the explorer and exchange routes: "key=value" pairs joined
// by "&", taken as they come (never percent-decoded).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace l1::api {

// The value of the first pair whose key is exactly `key`: the text after
// that pair's first "=" (empty for a pair without one). Nothing when no pair
// has the key.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key);

inline constexpr std::uint64_t kDefaultPage = 25;
inline constexpr std::uint64_t kLargestPage = 100;

// Where a list starts and how much of it to show. Every `limit` and `before`
// pair is read in order: a limit of 0 or empty means 1, above 100 means 100,
// and one that is no number leaves the previous value; a `before` of 0, empty
// or no number means the list starts at its newest entry.
struct Paging {
  std::uint64_t limit = kDefaultPage;
  std::optional<std::uint64_t> before;  // exclusive upper bound on height or seq
};
Paging parse_paging(std::string_view query);

// The page of a list whose entries are numbered 1 to `count` (heights, or
// seq = position + 1) and held above `skipped`, newest first: numbers top,
// top - 1, ... down to top - size + 1, where top = min(before - 1, count),
// size is at most limit and no number is `skipped` or below.
struct PageRange {
  std::uint64_t top = 0;  // the newest number shown; 0 for an empty page
  std::uint64_t size = 0;
};
PageRange page_range(const Paging& paging, std::uint64_t count, std::uint64_t skipped = 0);

}  // namespace l1::api
