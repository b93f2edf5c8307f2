// The explorer's and the exchange indexer's reading of untrusted text and
// bytes: query texts, pages, and exchange event data. Every answer must keep
// its promised bounds; a price must read back as the double it was made from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/exchange_events.h"
#include "api/query_text.h"

namespace {

// Aborting turns any broken promise into a crash that the fuzzer records along with the input that
// caused it.
void check(bool ok) {
  if (!ok) std::abort();
}

// Copies up to eight bytes into v in the machine's byte order and drops them from the view. With
// fewer bytes left, the missing high-order bytes stay zero, and an empty view yields 0.
std::uint64_t take_u64(std::string_view& input) {
  std::uint64_t v = 0;
  const std::size_t n = std::min<std::size_t>(8, input.size());
  std::memcpy(&v, input.data(), n);
  input.remove_prefix(n);
  return v;
}

void query_text(std::string_view query, std::uint64_t count) {
  // The empty key is in the list so that a lookup with no name is exercised too.
  for (const std::string_view key : {"limit", "before", "contract", "about", "id", "fromBlock", "toBlock", ""}) {
    const std::optional<std::string_view> value = l1::api::query_value(query, key);
    if (!value || value->empty()) continue;
    // The value lies inside the query text.
    check(value->data() > query.data() && value->data() + value->size() <= query.data() + query.size());
    check(value->find('&') == std::string_view::npos);
  }
  const l1::api::Paging paging = l1::api::parse_paging(query);
  check(paging.limit >= 1 && paging.limit <= l1::api::kLargestPage);
  // A page cursor of zero never comes back from parse_paging.
  check(!paging.before || *paging.before != 0);
  const l1::api::PageRange page = l1::api::page_range(paging, count);
  // The page ends at or below count, and it holds no more than the limit and no more than its top.
  check(page.top <= count && page.size <= page.top && page.size <= paging.limit);
  if (paging.before) check(page.top < *paging.before);
}

void event_data(std::string_view bytes) {
  const l1::ByteSpan data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const std::optional<l1::api::JsonObjectText> fields = l1::api::event_fields(data);
  // Fields come only from data of at least the listed-event size. Shorter data must give no
  // fields.
  check(!fields || data.size() >= l1::api::kListedEventSize);
  if (fields) {
    // Well-formed JSON with the pair id of the data.
    const nlohmann::json parsed = nlohmann::json::parse(fields->text(), nullptr, false);
    // The id must be 64 characters, two for each of the 32 pair-id bytes.
    check(parsed.is_object() && parsed["pairId"].get<std::string>().size() == 64);
  }
}

void price(std::string_view input) {
  const std::uint64_t r1 = take_u64(input);
  const std::uint64_t q = take_u64(input);
  const std::uint64_t r0 = take_u64(input);
  const std::string text = l1::api::price_native(r1, q, r0);
  check(text.find_first_not_of("0123456789.") == std::string::npos);
  if (r0 != 0) {
    // The price is (q + r1) / r0, computed in doubles. For example, r1 = 3, q = 0 and r0 = 2 must
    // print text that reads back as exactly 1.5. Zero r0 is checked only for digits and points.
    const double value = (static_cast<double>(q) + static_cast<double>(r1)) / static_cast<double>(r0);
    check(std::strtod(text.c_str(), nullptr) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // The count is kept below one million so the page arithmetic stays in a realistic range.
      const std::uint64_t count = take_u64(input) % 1'000'000;
      query_text(input, count);
      break;
    }
    case 1:
      event_data(input);
      break;
    default:
      price(input);
      break;
  }
  return 0;
}
