#include "node/relay.h"

#include <utility>

#include "node/peer_client.h"

namespace l1::node {

void RelayChannel::send(Bytes raw) {
  {
    MutexLock hold(mu_);
    items_.push_back(std::move(raw));
  }
  ready_.notify_one();
}

Bytes RelayChannel::receive() {
  MutexLock hold(mu_);
  while (items_.empty()) ready_.wait(mu_);
  Bytes raw = std::move(items_.front());
  items_.pop_front();
  return raw;
}

void relay_loop(RelayChannel& channel, std::vector<std::string> peers) {
  PeerClient client;
  for (;;) {
    const Bytes raw = channel.receive();
    for (const std::string& peer : peers) (void)client.post(peer + "/api/tx/relay", "application/octet-stream", raw);
  }
}

}  // namespace l1::node
