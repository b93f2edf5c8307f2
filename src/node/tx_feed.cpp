// The transaction feed: bounded queue and its paged answer.
#include "node/tx_feed.h"

#include <utility>

#include "codec/encoding.h"

namespace l1::node {

void TxFeed::push(Bytes raw) {
  bytes_ += raw.size();
  items_.push_back(std::move(raw));
  while (items_.size() > kMaxItems || bytes_ > kMaxBytes) {
    bytes_ -= items_.front().size();
    items_.pop_front();
    ++dropped_;
  }
}

Bytes TxFeed::read(std::uint64_t cursor) const {
  const std::uint64_t skip = cursor > dropped_ ? cursor - dropped_ : 0;
  const std::size_t first = skip < items_.size() ? static_cast<std::size_t>(skip) : items_.size();
  std::size_t length = 12;
  for (std::size_t i = first; i < items_.size(); ++i) length += 4 + items_[i].size();
  Bytes out;
  out.reserve(length);
  codec::Writer writer(out);
  writer(next_cursor(), static_cast<std::uint32_t>(items_.size() - first));
  // Each item is a byte string: its 4-byte length, then the bytes.
  for (std::size_t i = first; i < items_.size(); ++i) writer(items_[i]);
  return out;
}

}  // namespace l1::node
