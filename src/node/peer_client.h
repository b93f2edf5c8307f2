// The node's HTTP client for talking to peers: GET and POST with a 20-second
// limit per request, over http or https, errors turned into the texts that
// callers print or pass on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/bytes.h"
#include "util/result.h"

namespace l1::node {

// The longest reply body read from a peer. The largest answer a node sends
// is a full transaction feed page (16 MiB of transactions plus 4 bytes per
// item and a 12-byte head); a block record is at most 8 MiB. Anything
// longer is not a node talking, and is not held in memory.
inline constexpr std::size_t kMaxReplyBytes = 17 * 1024 * 1024;

struct PostReply {
  std::uint16_t status = 0;
  Bytes body;
};

// "{url} sent an unreadable reply: {reason}": for replies that arrive but do
// not parse, also when a caller's own conversion of fetch_json's answer fails.
std::string unreadable_reply(std::string_view url, std::string_view reason);

// One per thread: not thread-safe. Keeps one connection cache, so repeated
// requests to the same peer reuse their connection. Redirects are not
// followed; the usual proxy environment variables apply as for curl.
class PeerClient {
 public:
  PeerClient();
  ~PeerClient();
  PeerClient(PeerClient&&) noexcept;
  PeerClient& operator=(PeerClient&&) noexcept;
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  // GET: the body of a 200 answer. Errors: "cannot reach {url} ({reason})"
  // for a transport failure (no connection, name, TLS, or the time limit),
  // "{url} answered {status}" for any other status, unreadable_reply() for
  // a body longer than kMaxReplyBytes.
  Result<Bytes, std::string> fetch(const std::string& url);

  // fetch, then parse the body as JSON; a parse failure gives
  // unreadable_reply(url, the parser's message).
  Result<nlohmann::json, std::string> fetch_json(const std::string& url);

  // POST with the given Content-Type (and the header lines "Name: value"
  // given): any status with its body. A transport failure gives the
  // failure's text alone; a body longer than kMaxReplyBytes gives
  // unreadable_reply().
  Result<PostReply, std::string> post(const std::string& url, std::string_view content_type, ByteSpan body,
                                      std::span<const std::string> extra_headers = {});

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace l1::node
