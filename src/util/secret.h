// Wiping secrets from memory.
#pragma once

#include <cstddef>

namespace l1 {

// Overwrites n bytes with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t n);

// Wipes a trivially copyable object when it goes out of scope.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& object) : object_(object) {}
  ~WipeOnExit() { wipe(&object_, sizeof(T)); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& object_;
};

}  // namespace l1
