// The hash address ADRS (FIPS 205, section 4.2) and its member functions
// (Table 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace l1::crypto::slhdsa {

enum class AdrsType : std::uint8_t {
  kWotsHash = 0,
  kWotsPk = 1,
  kTree = 2,
  kForsTree = 3,
  kForsRoots = 4,
  kWotsPrf = 5,
  kForsPrf = 6,
};

inline constexpr std::size_t kAdrscBytes = 22;

// The SHA2 instantiations only ever hash the compressed address ADRSc
// (section 11.2), so that is the form kept:
//   layer (1) ‖ tree address (low 8 bytes) ‖ type (1) ‖ three 4-byte words.
// With d = 7 and h − h′ = 54 nothing of the full 32-byte form is lost.
class Adrs {
 public:
  void set_layer_address(std::uint32_t layer) { c_[0] = static_cast<std::uint8_t>(layer); }

  void set_tree_address(std::uint64_t tree) {
    for (int i = 0; i < 8; ++i) c_[8 - i] = static_cast<std::uint8_t>(tree >> (8 * i));
  }

  // Sets the type and zeroes the three words that follow it.
  void set_type_and_clear(AdrsType type) {
    c_[9] = static_cast<std::uint8_t>(type);
    std::memset(c_.data() + 10, 0, 12);
  }

  void set_key_pair_address(std::uint32_t i) { put_word(10, i); }
  std::uint32_t get_key_pair_address() const { return get_word(10); }
  void set_chain_address(std::uint32_t i) { put_word(14, i); }
  void set_tree_height(std::uint32_t z) { put_word(14, z); }
  void set_hash_address(std::uint32_t j) { put_word(18, j); }
  void set_tree_index(std::uint32_t i) { put_word(18, i); }
  std::uint32_t get_tree_index() const { return get_word(18); }

  // ADRSc, the 22 bytes that enter every hash.
  const std::uint8_t* compressed() const { return c_.data(); }

 private:
  void put_word(std::size_t at, std::uint32_t v) {
    c_[at] = static_cast<std::uint8_t>(v >> 24);
    c_[at + 1] = static_cast<std::uint8_t>(v >> 16);
    c_[at + 2] = static_cast<std::uint8_t>(v >> 8);
    c_[at + 3] = static_cast<std::uint8_t>(v);
  }
  std::uint32_t get_word(std::size_t at) const {
    return (std::uint32_t{c_[at]} << 24) | (std::uint32_t{c_[at + 1]} << 16) |
           (std::uint32_t{c_[at + 2]} << 8) | c_[at + 3];
  }

  std::array<std::uint8_t, kAdrscBytes> c_ = {};
};

}  // namespace l1::crypto::slhdsa
