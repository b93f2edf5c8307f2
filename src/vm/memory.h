// The flat memory of one contract run: 1 MiB, every byte readable, writable
// and executable, accessed little-endian without alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

namespace l1::vm {

inline constexpr std::uint32_t kMemorySize = 0x100000;

// Accesses copy through memcpy on the host's own byte order.
static_assert(std::endian::native == std::endian::little,
              "the interpreter assumes a little-endian host");

class Memory {
 public:
  // Zero-filled: a fresh anonymous mapping, whose pages the system zeroes on
  // first touch, so a run pays only for the pages it uses.
  Memory();

  Memory(Memory&&) noexcept = default;
  Memory& operator=(Memory&&) noexcept = default;

  // True when [address, address + length) lies inside memory; the sum is
  // taken in 64 bits, so 0xFFFFFFFF + 1 is out of range.
  static constexpr bool contains(std::uint32_t address, std::uint64_t length) {
    return static_cast<std::uint64_t>(address) + length <= kMemorySize;
  }

  // The bytes [address, address + length), or nothing when out of range.
  std::optional<std::span<std::uint8_t>> range(std::uint32_t address, std::uint64_t length) {
    if (!contains(address, length)) return std::nullopt;
    return std::span<std::uint8_t>(bytes_.get() + address, static_cast<std::size_t>(length));
  }

  // Typed access of sizeof(T) bytes; false (and nothing read or written) when
  // the access does not fit below kMemorySize.
  template <class T>
  bool read(std::uint32_t address, T& out) const {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    if (address > kMemorySize - sizeof(T)) return false;
    std::memcpy(&out, bytes_.get() + address, sizeof(T));
    return true;
  }
  template <class T>
  bool write(std::uint32_t address, T value) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    if (address > kMemorySize - sizeof(T)) return false;
    std::memcpy(bytes_.get() + address, &value, sizeof(T));
    return true;
  }

  std::span<std::uint8_t> bytes() { return {bytes_.get(), kMemorySize}; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), kMemorySize}; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> bytes_;
};

}  // namespace l1::vm
