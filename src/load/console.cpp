/*
 * Writes whole lines to stdout or stderr, flushing each one. Progress runs on a background thread
 * that samples an atomic counter every 200 ms and draws a bar on a terminal, or a line per tenth
 * otherwise.
 */
#include "load/console.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace l1::load {

void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_error_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

Progress::Progress(std::string label, std::size_t total, const std::atomic<std::size_t>& done)
    : label_(std::move(label)), total_(total), done_(done), terminal_(::isatty(STDERR_FILENO) == 1) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mu_);
    while (!stop_) {
      draw(done_.load(std::memory_order_relaxed), false);
      // The predicate lets the destructor's notify end the wait early instead of after the full
      // 200 ms.
      wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; });
    }
  });
}

Progress::~Progress() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // The final draw runs after join, so it never overlaps the thread's own draws or races on
  // tenths_shown_.
  draw(done_.load(), true);
}

void Progress::draw(std::size_t done, bool last) {
  constexpr std::size_t kWidth = 30;
  // Example: total 200 and done 50 give filled 7 (1500 / 200 rounded down) and 25 percent; a total
  // of zero shows as complete.
  const std::size_t filled = total_ == 0 ? kWidth : done * kWidth / total_;
  const std::size_t percent = total_ == 0 ? 100 : done * 100 / total_;
  std::string counts = std::to_string(done) + "/" + std::to_string(total_);
  if (terminal_) {
    std::string bar = "\r" + label_ + " [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                      std::to_string(percent) + "% " + counts;
    if (last) bar += "\n";
    std::fwrite(bar.data(), 1, bar.size(), stderr);
    std::fflush(stderr);
    return;
  }
  const std::size_t tenths = total_ == 0 ? 10 : done * 10 / total_;
  // A line is printed each time a new tenth is reached, and once more at the end if the last one
  // shown was below 10, so a run that stops short still reports its final count.
  if (tenths > tenths_shown_ || (last && tenths_shown_ < 10)) {
    tenths_shown_ = tenths;
    print_error_line(label_ + " " + std::to_string(percent) + "% " + counts);
  }
}

}  // namespace l1::load
