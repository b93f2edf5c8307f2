// Result<T, E>: a value or an error, without exceptions.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "util/fatal.h"

namespace l1 {

// Wraps an error so that Result<T, E> can be built from it even when T and E
// are the same type.
template <class E>
struct Err {
  // A constructor rather than aggregate initialisation, so Err(e) also works
  // with compilers that lack parenthesised aggregate initialisation.
  Err(E e) : error(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { check_ok(); return *std::get_if<0>(&v_); }
  const T& value() const& { check_ok(); return *std::get_if<0>(&v_); }
  T&& value() && { check_ok(); return std::move(*std::get_if<0>(&v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const {
    if (ok()) fatal("result holds no error");
    return *std::get_if<1>(&v_);
  }

 private:
  void check_ok() const {
    if (!ok()) fatal("result holds an error");
  }
  std::variant<T, E> v_;
};

// Success or an error, with no value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Err<F> e) : error_(E(std::move(e.error))), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    if (ok()) fatal("result holds no error");
    return error_;
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace l1
