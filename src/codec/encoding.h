// The canonical encoding. A record describes its fields once, in order:
//
//   struct Point {
//     std::uint32_t x = 0;
//     std::uint64_t y = 0;
//     template <class S, class Self> static void fields(S& s, Self& self) {
//       s(self.x, self.y);
//     }
//   };
//
// and that one description serves Writer (encode), Reader (decode) and Sizer
// (encoded length without encoding). Integers are little-endian, bool is one
// byte, std::array<uint8_t, N> is raw, Bytes is a byte string with a 4-byte
// length, std::vector<T> a list with a 4-byte count, std::optional<T> a 0/1
// byte then the value, std::variant<...> a variant byte then its fields.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "codec/decode_error.h"
#include "util/bytes.h"
#include "util/fatal.h"
#include "util/result.h"

namespace l1::codec {

class Writer;
class Reader;
class Sizer;

template <class T>
concept Record = requires(Writer& w, const T& t) { T::fields(w, t); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};

// An enumeration stored as one byte with a fixed set of valid values.
// `valid` says whether a byte names a variant.
template <class E>
struct ByteEnum {
  E& value;
  bool (*valid)(std::uint8_t);
};
template <class E>
struct ConstByteEnum {
  const E& value;
  bool (*valid)(std::uint8_t);
};
template <class E>
ByteEnum<E> byte_enum(E& e, bool (*valid)(std::uint8_t)) { return {e, valid}; }
template <class E>
ConstByteEnum<E> byte_enum(const E& e, bool (*valid)(std::uint8_t)) { return {e, valid}; }

// Appends the encoding to one growing buffer.
class Writer {
 public:
  Writer() = default;
  explicit Writer(Bytes& out) : out_(&out) {}

  template <class... T>
  void operator()(const T&... values) { (put(values), ...); }

  // Raw bytes with no length (for fixed-size fields held in other types).
  void raw(ByteSpan bytes) { buf().insert(buf().end(), bytes.begin(), bytes.end()); }

  // True when some length or count exceeded 2^32 - 1.
  bool overflowed() const { return overflowed_; }
  Bytes& buffer() { return buf(); }
  Bytes take() { return std::move(buf()); }

 private:
  Bytes& buf() { return out_ ? *out_ : own_; }
  void put_len(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) overflowed_ = true;
    put(static_cast<std::uint32_t>(n));
  }

  template <class T>
  void put(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      buf().push_back(v ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      using U = std::make_unsigned_t<T>;
      U u = static_cast<U>(v);
      for (std::size_t i = 0; i < sizeof(T); ++i) buf().push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    } else if constexpr (IsByteArray<T>::value) {
      raw(v);
    } else if constexpr (std::is_same_v<T, Bytes>) {
      put_len(v.size());
      raw(v);
    } else if constexpr (IsVector<T>::value) {
      put_len(v.size());
      for (const auto& e : v) put(e);
    } else if constexpr (IsOptional<T>::value) {
      buf().push_back(v ? 1 : 0);
      if (v) put(*v);
    } else if constexpr (IsVariant<T>::value) {
      buf().push_back(static_cast<std::uint8_t>(v.index()));
      std::visit([this](const auto& alt) { this->put(alt); }, v);
    } else if constexpr (requires { v.valid; v.value; }) {
      buf().push_back(static_cast<std::uint8_t>(v.value));
    } else if constexpr (Record<T>) {
      T::fields(*this, v);
    } else {
      static_assert(sizeof(T) == 0, "type has no canonical encoding");
    }
  }

  Bytes own_;
  Bytes* out_ = nullptr;
  bool overflowed_ = false;
};

// Counts the encoded length without producing bytes.
class Sizer {
 public:
  template <class... T>
  void operator()(const T&... values) { (put(values), ...); }
  void raw(ByteSpan bytes) { size_ += bytes.size(); }
  std::size_t size() const { return size_; }

 private:
  template <class T>
  void put(const T& v) {
    if constexpr (std::is_integral_v<T>) {
      size_ += sizeof(T);
    } else if constexpr (IsByteArray<T>::value) {
      size_ += v.size();
    } else if constexpr (std::is_same_v<T, Bytes>) {
      size_ += 4 + v.size();
    } else if constexpr (IsVector<T>::value) {
      size_ += 4;
      for (const auto& e : v) put(e);
    } else if constexpr (IsOptional<T>::value) {
      size_ += 1;
      if (v) put(*v);
    } else if constexpr (IsVariant<T>::value) {
      size_ += 1;
      std::visit([this](const auto& alt) { this->put(alt); }, v);
    } else if constexpr (requires { v.valid; v.value; }) {
      size_ += 1;
    } else if constexpr (Record<T>) {
      T::fields(*this, v);
    } else {
      static_assert(sizeof(T) == 0, "type has no canonical encoding");
    }
  }
  std::size_t size_ = 0;
};

// Reads one value from a complete byte string. The first failure sticks:
// later reads do nothing, so record descriptions need no error checks.
class Reader {
 public:
  explicit Reader(ByteSpan input) : in_(input) {}

  template <class... T>
  void operator()(T&&... values) { (dispatch(std::forward<T>(values)), ...); }

  // Fills out with raw bytes (fixed-size fields held in other types).
  void raw(std::span<std::uint8_t> out) {
    if (!take(out.size())) return;
    std::memcpy(out.data(), in_.data() + pos_ - out.size(), out.size());
  }

  void fail(DecodeError e) {
    if (!failed_) {
      error_ = e;
      failed_ = true;
    }
  }
  bool failed() const { return failed_; }
  // The first failure; meaningful once failed().
  const DecodeError& error() const { return error_; }
  std::size_t remaining() const { return in_.size() - pos_; }

 private:
  static constexpr std::size_t kMaxBytesReserve = 1 << 20;
  static constexpr std::size_t kMaxListReserveBytes = 4096;

  bool take(std::size_t n) {
    if (failed_) return false;
    if (remaining() < n) {
      fail({DecodeError::Kind::kUnexpectedLength});
      pos_ = in_.size();
      return false;
    }
    pos_ += n;
    return true;
  }
  std::optional<std::uint8_t> byte() {
    if (!take(1)) return std::nullopt;
    return in_[pos_ - 1];
  }
  std::optional<std::uint32_t> length() {
    std::uint32_t n = 0;
    get(n);
    if (failed_) return std::nullopt;
    return n;
  }

  template <class T>
  void dispatch(T&& v) {
    if constexpr (requires { v.valid; v.value; }) {
      get_enum(v);
    } else {
      get(v);
    }
  }

  template <class E>
  void get_enum(ByteEnum<E> e) {
    auto b = byte();
    if (!b) return;
    if (!e.valid(*b)) return fail({DecodeError::Kind::kUnexpectedVariantTag, *b});
    e.value = static_cast<E>(*b);
  }

  template <class V, std::size_t I = 0>
  void get_variant(V& v, std::uint8_t index) {
    if constexpr (I < std::variant_size_v<V>) {
      if (index == I) {
        get(v.template emplace<I>());
      } else {
        get_variant<V, I + 1>(v, index);
      }
    }
  }

  template <class T>
  void get(T& v) {
    if (failed_) return;
    if constexpr (std::is_same_v<T, bool>) {
      auto b = byte();
      if (!b) return;
      if (*b > 1) return fail({DecodeError::Kind::kInvalidBool, *b});
      v = *b == 1;
    } else if constexpr (std::is_integral_v<T>) {
      if (!take(sizeof(T))) return;
      using U = std::make_unsigned_t<T>;
      U u = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(in_[pos_ - sizeof(T) + i]) << (8 * i));
      v = static_cast<T>(u);
    } else if constexpr (IsByteArray<T>::value) {
      raw(v);
    } else if constexpr (std::is_same_v<T, Bytes>) {
      auto n = length();
      if (!n) return;
      // Only bytes actually present are ever stored, so a huge claimed
      // length costs nothing before the input runs out.
      if (remaining() < *n) {
        v.reserve(std::min<std::size_t>(remaining(), kMaxBytesReserve));
        take(*n);
        return;
      }
      v.assign(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
               in_.begin() + static_cast<std::ptrdiff_t>(pos_ + *n));
      pos_ += *n;
    } else if constexpr (IsVector<T>::value) {
      auto n = length();
      if (!n) return;
      using E = typename T::value_type;
      v.clear();
      v.reserve(std::min<std::size_t>(*n, std::max<std::size_t>(1, kMaxListReserveBytes / sizeof(E))));
      for (std::uint32_t i = 0; i < *n && !failed_; ++i) get(v.emplace_back());
    } else if constexpr (IsOptional<T>::value) {
      auto b = byte();
      if (!b) return;
      if (*b > 1) return fail({DecodeError::Kind::kInvalidOption, *b});
      if (*b == 0) {
        v.reset();
      } else {
        get(v.emplace());
      }
    } else if constexpr (IsVariant<T>::value) {
      auto b = byte();
      if (!b) return;
      if (*b >= std::variant_size_v<T>) return fail({DecodeError::Kind::kUnexpectedVariantTag, *b});
      get_variant(v, *b);
    } else if constexpr (Record<T>) {
      T::fields(*this, v);
    } else {
      static_assert(sizeof(T) == 0, "type has no canonical encoding");
    }
  }

  ByteSpan in_;
  std::size_t pos_ = 0;
  // A plain value and flag rather than an optional: GCC misjudges the
  // optional as read uninitialised once decoding is inlined.
  DecodeError error_{};
  bool failed_ = false;
};

// Encodes a whole value; an over-long length stops the process with the
// record's own message ("encode tx body", ...).
template <class T>
Bytes encode(const T& value, std::string_view fatal_message) {
  Writer w;
  w(value);
  if (w.overflowed()) fatal(fatal_message);
  return w.take();
}

// Appends the encoding of value to out.
template <class T>
void encode_into(Bytes& out, const T& value, std::string_view fatal_message) {
  Writer w(out);
  w(value);
  if (w.overflowed()) fatal(fatal_message);
}

template <class T>
std::size_t encoded_size(const T& value) {
  Sizer s;
  s(value);
  return s.size();
}

// Decodes a whole value: trailing bytes are an error.
template <class T>
Result<T, DecodeError> decode(ByteSpan bytes) {
  T value{};
  Reader r(bytes);
  r(value);
  if (r.failed()) return Err{r.error()};
  if (r.remaining() != 0) return Err{DecodeError{DecodeError::Kind::kNotAllBytesRead}};
  return value;
}

}  // namespace l1::codec
