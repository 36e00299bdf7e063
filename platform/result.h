// What a platform call gives back: its value, or why there is none.
#pragma once

#include <cassert>
#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace velm {

enum class ErrorKind : std::uint8_t {
  kSystem,        // the system refused: code is its own (errno, GetLastError)
  kMissing,       // the name is gone, or not of the kind asked for
  kReplaced,      // the name, or a folder on the way, no longer is what was listed or checked
  kFolder,        // a small file to read whole is a folder
  kNotAFile,      // a small file to read whole is none (a device, a pipe)
  kTooLarge,      // a small file to read whole is larger than asked for
  kCannotCreate,  // a whole-file write: its new file cannot be made or put in place
  kWriteFailed,   // a whole-file write: its bytes could not all be written
  kUnsupported,   // the file system cannot do it here: another file system, no hard
                  // links, no shared data, no trash that can be used
};

// Why a call failed. code is the system's code: always of kSystem; of the
// other kinds when the system told one (0 when not).
struct Error {
  ErrorKind kind = ErrorKind::kSystem;
  int code = 0;

  static constexpr Error System(int code) { return {ErrorKind::kSystem, code}; }
  static constexpr Error Missing(int code = 0) { return {ErrorKind::kMissing, code}; }
  static constexpr Error Replaced() { return {ErrorKind::kReplaced, 0}; }
  static constexpr Error Folder() { return {ErrorKind::kFolder, 0}; }
  static constexpr Error NotAFile() { return {ErrorKind::kNotAFile, 0}; }
  static constexpr Error TooLarge() { return {ErrorKind::kTooLarge, 0}; }
  static constexpr Error CannotCreate(int code = 0) { return {ErrorKind::kCannotCreate, code}; }
  static constexpr Error WriteFailed(int code = 0) { return {ErrorKind::kWriteFailed, code}; }
  static constexpr Error Unsupported(int code = 0) { return {ErrorKind::kUnsupported, code}; }
  friend constexpr bool operator==(const Error&, const Error&) = default;
};

// A T, or the Error of why there is none; nothing allocated beyond the T
// itself. A successful result of a pointer (a folder handle, a reader)
// never holds null.
template <class T>
class [[nodiscard]] Result {
 public:
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {  // NOLINT: implicit
    if constexpr (requires(const T& t) { t == nullptr; }) assert(std::get<0>(v_) != nullptr);
  }
  Result(Error error) : v_(std::in_place_index<1>, error) {}  // NOLINT: implicit

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }

  T& operator*() & { return *std::get_if<0>(&v_); }
  const T& operator*() const& { return *std::get_if<0>(&v_); }
  T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
  T* operator->() { return std::get_if<0>(&v_); }
  const T* operator->() const { return std::get_if<0>(&v_); }
  // The value; throws std::bad_variant_access when there is none.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::move(std::get<0>(v_)); }
  // The value, or other when there is none (a null handle, say).
  template <class U>
  T value_or(U&& other) && {
    return ok() ? std::move(*std::get_if<0>(&v_)) : static_cast<T>(std::forward<U>(other));
  }
  // Why there is no value; only of a failed result.
  const Error& error() const {
    assert(!ok());
    return *std::get_if<1>(&v_);
  }

  // Equal: both of equal values, or both failed for equal errors.
  friend bool operator==(const Result& a, const Result& b)
    requires std::equality_comparable<T>
  {
    return a.v_ == b.v_;
  }

 private:
  std::variant<T, Error> v_;
};

// Done, or the Error of why not.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(error) {}  // NOLINT: implicit

  explicit operator bool() const { return !error_; }
  bool ok() const { return !error_; }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

  // Equal: both done, or both failed for equal errors.
  friend bool operator==(const Result& a, const Result& b) { return a.error_ == b.error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace velm
