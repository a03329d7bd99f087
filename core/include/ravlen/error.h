#pragma once
// Error values and results.
//
// An Error carries a message and an optional cause (itself an Error); shown in
// full it reads "message: cause: cause ...". An error may carry a kind, a short
// tag that callers can look for anywhere in the cause chain (for example the
// audio layer's permission-denied).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace ravlen {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string kind = {})
      : message_(std::move(message)), kind_(std::move(kind)) {}

  // A new error whose cause is `cause`.
  Error(std::string message, Error cause, std::string kind = {})
      : message_(std::move(message)),
        kind_(std::move(kind)),
        cause_(std::make_shared<Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const std::string& kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // "message: cause: cause ..."
  std::string text() const;

  // True when this error or any of its causes has the given kind.
  bool has_kind(std::string_view kind) const;
  // The first error in the chain with the given kind, or null.
  const Error* find_kind(std::string_view kind) const;

  // Wraps this error as the cause of a new one: err.context("open settings").
  Error context(std::string message) const& { return Error(std::move(message), *this); }

 private:
  std::string message_;
  std::string kind_;
  std::shared_ptr<const Error> cause_;
};

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// A value or an error of type E. g++ 12 has no std::expected; this is the
// small subset we use.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(v_); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

// Success or an error of type E.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

// Value or Error.
template <typename T>
using Result = Expected<T, Error>;

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace ravlen

template <>
struct fmt::formatter<ravlen::Error> : fmt::formatter<std::string> {
  auto format(const ravlen::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.text(), ctx);
  }
};
