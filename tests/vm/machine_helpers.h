// Shared helpers for interpreter tests: images built from words and a host
// whose answers the test chooses.
#pragma once

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "vm/host.h"
#include "vm/interpreter.h"
#include "vm/program.h"

namespace l1::vm::test {

inline constexpr std::uint32_t kBase = 0x10000;

// A fresh image with `words` at `base` and the entry there.
inline ProgramImage image_of(const std::vector<std::uint32_t>& words,
                             std::uint32_t base = kBase) {
  ProgramImage image;
  image.entry = base;
  std::memcpy(image.memory.bytes().data() + base, words.data(), words.size() * 4);
  return image;
}

// Records every request with the gas it saw and answers by `answer`, which by
// default halts with no output.
struct ScriptedHost : Host {
  using Answer = std::function<HostAnswer(const HostRequest&, Memory&, std::uint64_t&)>;

  explicit ScriptedHost(Answer a = [](const HostRequest&, Memory&, std::uint64_t&) {
    return HostAnswer{Halt{}};
  })
      : answer(std::move(a)) {}

  HostAnswer request(const HostRequest& r, Memory& memory, std::uint64_t& gas) override {
    requests.push_back(r);
    gas_seen.push_back(gas);
    return answer(r, memory, gas);
  }

  Answer answer;
  std::vector<HostRequest> requests;
  std::vector<std::uint64_t> gas_seen;
};

}  // namespace l1::vm::test
