// Whole-line output of the load tool: results on standard output, progress
// and errors on standard error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace l1::load {

void print_line(std::string_view line);
void print_error_line(std::string_view line);

// Shows how far counted work has come, from a thread of its own, until it
// goes out of scope: a bar redrawn in place on a terminal, a line per tenth
// otherwise.
class Progress {
 public:
  Progress(std::string label, std::size_t total, const std::atomic<std::size_t>& done);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void draw(std::size_t done, bool last);

  std::string label_;
  std::size_t total_;
  const std::atomic<std::size_t>& done_;
  bool terminal_;
  std::size_t tenths_shown_ = 0;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace l1::load
