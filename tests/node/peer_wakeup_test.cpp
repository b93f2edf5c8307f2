// News for the peer threads is never lost: news that came while a thread was
// busy with its step ends the pause that follows at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "node/peer_wakeup.h"

namespace l1::node {
namespace {

TEST(PeerWakeup, NewsDuringTheStepEndsThePauseAfterIt) {
  PeerWakeup wakeup;
  const std::uint64_t before_step = wakeup.seen();
  wakeup.notify();
  // Would sleep an hour if the news were missed.
  wakeup.wait(std::chrono::hours(1), before_step);

  const std::uint64_t quiet = wakeup.seen();
  std::thread notifier([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wakeup.notify();
  });
  wakeup.wait(std::chrono::hours(1), quiet);
  notifier.join();
  EXPECT_NE(wakeup.seen(), quiet);
}

}  // namespace
}  // namespace l1::node
