// PeerClient over one libcurl easy handle (the only file that uses libcurl).
#include "node/peer_client.h"

#include <curl/curl.h>

#include <string>

#include "node/block_log.h"
#include "node/tx_feed.h"
#include "util/fatal.h"

namespace l1::node {
namespace {

constexpr long kRequestLimitMs = 20'000;
constexpr std::size_t kFeedPageBytes = 12 + TxFeed::kMaxBytes + 4 * TxFeed::kMaxItems;
static_assert(kMaxReplyBytes >= kFeedPageBytes && kMaxReplyBytes >= kMaxBlockRecord + 65'536);
constexpr char kTooLong[] = "the reply is longer than 17 MiB";

// curl_global_init is not thread-safe; a function-local static is
// initialised exactly once even when several threads arrive together.
void init_curl_once() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) fatal("curl init");
}

constexpr long kTransferBufferBytes = 262'144;

// Where a reply body goes; stops the transfer once it passes the cap.
struct Reply {
  CURL* curl = nullptr;
  Bytes body;
  bool too_long = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::size_t n = size * count;
  if (n > kMaxReplyBytes - reply->body.size()) {
    reply->too_long = true;
    return 0;  // curl ends the transfer with a write error
  }
  if (reply->body.empty()) {
    // A body of megabytes is better not grown by doubling: its length is
    // known once the head has arrived (already checked against the cap).
    curl_off_t length = -1;
    if (curl_easy_getinfo(reply->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) <= kMaxReplyBytes) {
      reply->body.reserve(static_cast<std::size_t>(length));
    }
  }
  reply->body.insert(reply->body.end(), reinterpret_cast<const std::uint8_t*>(data),
                     reinterpret_cast<const std::uint8_t*>(data) + n);
  return n;
}

// A failed request: the transport failure's text, or a reply past the cap.
struct Failure {
  std::string text;
  bool too_long = false;
};

}  // namespace

struct PeerClient::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Reply reply;

  Handle() {
    init_curl_once();
    curl = curl_easy_init();
    if (curl == nullptr) fatal("curl easy init");
    // The node is multi-threaded: no SIGALRM for name-resolution timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // One limit for the whole request, connecting included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
    // A reply that announces its length is refused before its body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    reply.curl = curl;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // Blocks and proposals run to megabytes; the 16 KiB defaults cost a call per 16 KiB.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBufferBytes);
  }
  ~Handle() { curl_easy_cleanup(curl); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Runs the request set up on `curl`: the status, or why it failed.
  Result<long, Failure> perform(const std::string& url) {
    error[0] = '\0';
    reply.body.clear();
    reply.too_long = false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const CURLcode code = curl_easy_perform(curl);
    if (reply.too_long || code == CURLE_FILESIZE_EXCEEDED) {
      // The buffer may have grown to the cap; it is not kept for the next request.
      Bytes().swap(reply.body);
      return Err{Failure{unreadable_reply(url, kTooLong), true}};
    }
    if (code != CURLE_OK) return Err{Failure{std::string(error[0] != '\0' ? error : curl_easy_strerror(code))}};
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
};

std::string unreadable_reply(std::string_view url, std::string_view reason) {
  std::string out(url);
  out += " sent an unreadable reply: ";
  out += reason;
  return out;
}

PeerClient::PeerClient() : handle_(std::make_unique<Handle>()) {}
PeerClient::~PeerClient() = default;
PeerClient::PeerClient(PeerClient&&) noexcept = default;
PeerClient& PeerClient::operator=(PeerClient&&) noexcept = default;

Result<Bytes, std::string> PeerClient::fetch(const std::string& url) {
  curl_easy_setopt(handle_->curl, CURLOPT_HTTPGET, 1L);
  auto status = handle_->perform(url);
  if (!status) {
    if (status.error().too_long) return Err{std::move(status.error().text)};
    return Err{"cannot reach " + url + " (" + status.error().text + ")"};
  }
  if (*status != 200) return Err{url + " answered " + std::to_string(*status)};
  return std::move(handle_->reply.body);
}

Result<nlohmann::json, std::string> PeerClient::fetch_json(const std::string& url) {
  auto body = fetch(url);
  if (!body) return Err{body.error()};
  // The parser reports failures only by exception; it stops here.
  try {
    return nlohmann::json::parse(body->begin(), body->end());
  } catch (const nlohmann::json::exception& e) {
    return Err{unreadable_reply(url, e.what())};
  }
}

Result<PostReply, std::string> PeerClient::post(const std::string& url, std::string_view content_type,
                                                ByteSpan body, std::span<const std::string> extra_headers) {
  CURL* curl = handle_->curl;
  const std::string type_header = "Content-Type: " + std::string(content_type);
  curl_slist* headers = curl_slist_append(nullptr, type_header.c_str());
  // No "Expect: 100-continue" pause before large bodies.
  if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
  for (const std::string& line : extra_headers) {
    if (headers != nullptr) headers = curl_slist_append(headers, line.c_str());
  }
  if (headers == nullptr) fatal("curl header list");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // A null pointer would make curl read the body from standard input.
  static const char kEmpty[] = "";
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? kEmpty : reinterpret_cast<const char*>(body.data()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  auto status = handle_->perform(url);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (!status) return Err{std::move(status.error().text)};
  return PostReply{static_cast<std::uint16_t>(*status), std::move(handle_->reply.body)};
}

}  // namespace l1::node
