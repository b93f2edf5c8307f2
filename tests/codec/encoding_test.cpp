// Canonical encoding: layouts, the five decoding errors, bounded reservation.
#include "codec/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace l1::codec {
namespace {

// Encodes a, then flag, so Inner{0x0102, true} becomes 02 01 01.
struct Inner {
  std::uint16_t a = 0;
  bool flag = false;
  bool operator==(const Inner&) const = default;
  // The same fields list drives encoding, sizing and decoding, and the argument order is the wire
  // order.
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.a, self.flag); }
};

struct Other {
  Hash32 h{};
  bool operator==(const Other&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) { s(self.h); }
};

// Only 1 and 2 are valid. scheme_valid is the check passed to byte_enum, so the bytes 0 and 3 are
// rejected on decoding.
enum class Scheme : std::uint8_t { kOne = 1, kTwo = 2 };
bool scheme_valid(std::uint8_t b) { return b == 1 || b == 2; }

struct Sample {
  std::uint8_t u8 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  Bytes bytes;
  std::vector<Inner> list;
  std::optional<std::uint8_t> maybe;
  std::variant<Inner, Other> choice;
  Scheme scheme = Scheme::kOne;
  bool operator==(const Sample&) const = default;
  template <class S, class Self>
  static void fields(S& s, Self& self) {
    s(self.u8, self.u32, self.u64, self.bytes, self.list, self.maybe, self.choice,
      byte_enum(self.scheme, scheme_valid));
  }
};

Sample sample() {
  Sample s;
  s.u8 = 7;
  s.u32 = 0x01020304;
  s.u64 = 0x1122334455667788;
  s.bytes = {0xAA, 0xBB};
  s.list = {Inner{0x0102, true}};
  s.maybe = 9;
  s.choice = Other{};
  s.scheme = Scheme::kTwo;
  return s;
}

TEST(Encoding, LayoutIsFieldsInOrderLittleEndian) {
  Bytes enc = encode(sample(), "encode sample");
  // The layout is u8 7; u32 and u64 little-endian; bytes as a 4-byte count of 2 and then AA BB;
  // list as a count of 1 and then 02 01 01; option tag 1 and then 9; variant tag 1 for Other and
  // then its 32 zero hash bytes; scheme 2. That is 62 bytes in all.
  Bytes want = {7, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                2, 0, 0, 0, 0xAA, 0xBB,
                1, 0, 0, 0, 0x02, 0x01, 1,
                1, 9,
                1};
  want.insert(want.end(), 32, 0);
  want.push_back(2);
  EXPECT_EQ(enc, want);
  EXPECT_EQ(encoded_size(sample()), want.size());
  auto back = decode<Sample>(enc);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, sample());
}

TEST(Encoding, DecodingErrors) {
  const Bytes good = encode(sample(), "encode sample");
  struct Case {
    std::string name;
    Bytes input;
    std::string text;
  };
  auto with = [&](std::size_t at, std::uint8_t b) {
    Bytes x = good;
    x[at] = b;
    return x;
  };
  Bytes extra = good;
  extra.push_back(0);
  // These are offsets in the 62-byte encoding. Offset 25 is Inner's flag, 26 the option tag, 27
  // the option's value, 28 the variant tag, and the last byte is the scheme.
  const std::size_t flag_at = 25, option_at = 26, variant_at = 28, scheme_at = good.size() - 1;
  // An invalid byte in a fixed enum reports the same text as a bad variant tag.
  std::vector<Case> cases = {
      {"extra byte", extra, "Not all bytes read"},
      {"last byte removed", Bytes(good.begin(), good.end() - 1), "Unexpected length of input"},
      {"empty", {}, "Unexpected length of input"},
      {"bool 2", with(flag_at, 2), "Invalid bool representation: 2"},
      {"option 2", with(option_at, 2), "Invalid Option representation: 2. The first byte must be 0 or 1"},
      {"variant one past last", with(variant_at, 2), "Unexpected variant tag: 2"},
      {"fixed enum 0", with(scheme_at, 0), "Unexpected variant tag: 0"},
      {"fixed enum 3", with(scheme_at, 3), "Unexpected variant tag: 3"},
  };
  for (const Case& c : cases) {
    auto r = decode<Sample>(c.input);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

// A count of 4294967295 followed by only three bytes. Both a byte string and a list of 32-byte
// hashes must fail with the length error.
TEST(Encoding, HugeLengthPrefixFailsWithoutReserving) {
  Bytes input = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  auto bytes = decode<Bytes>(input);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().text(), "Unexpected length of input");
  auto list = decode<std::vector<Hash32>>(input);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), "Unexpected length of input");
}

// Covers the zero cases: an option with no value (tag 0), the first variant alternative, and empty
// bytes and an empty list (count 0).
TEST(Encoding, EmptyOptionalAndList) {
  Sample s;
  s.maybe.reset();
  s.choice = Inner{5, false};
  Bytes enc = encode(s, "encode sample");
  auto back = decode<Sample>(enc);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace l1::codec
