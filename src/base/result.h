// Result<T>: a value or an error, returned across module boundaries instead of
// throwing. An error carries a code, for callers that act on the kind of
// failure, and a text shown to users or printed on the console, kept verbatim.
// Callers test the kind with the predicates or code(), never by comparing
// texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace wm::base {

// The kind of a failure. kOk is what code() reports for a success; an Error
// built with it means nothing more than kUnknown.
enum class ErrorCode {
  kOk,
  kUnknown,             // not classified (the default of Err(text))
  kInvalidArgument,     // the caller passed something unusable: empty key, bad id
  kNotFound,            // the named thing does not exist
  kAlreadyExists,       // the named thing exists already
  kFailedPrecondition,  // the object is not in a state that allows the call: closed, read-only
  kLimit,               // a size or count exceeds what is allowed
  kIncompatible,        // the thing exists but is of another kind or version
  kCorrupt,             // stored data breaks its format
  kIo,                  // the operating system refused a file or socket operation
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::kUnknown;

  bool IsInvalidArgument() const { return code == ErrorCode::kInvalidArgument; }
  bool IsNotFound() const { return code == ErrorCode::kNotFound; }
  bool IsAlreadyExists() const { return code == ErrorCode::kAlreadyExists; }
  bool IsFailedPrecondition() const { return code == ErrorCode::kFailedPrecondition; }
  bool IsLimit() const { return code == ErrorCode::kLimit; }
  bool IsIncompatible() const { return code == ErrorCode::kIncompatible; }
  bool IsCorrupt() const { return code == ErrorCode::kCorrupt; }
  bool IsIo() const { return code == ErrorCode::kIo; }
};

// A fixed error text with its code, for modules that declare their errors as
// constants. Converts to the text, so it can be compared with and appended to
// strings.
struct ErrorText {
  ErrorCode code;
  const char* text;

  constexpr operator const char*() const { return text; }
  friend bool operator==(std::string_view a, const ErrorText& b) { return a == std::string_view(b.text); }
};

inline Error Err(std::string message) { return Error{std::move(message)}; }
inline Error Err(ErrorCode code, std::string message) { return Error{std::move(message), code}; }
inline Error Err(const ErrorText& e) { return Error{e.text, e.code}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !ok().
  const Error& error() const { return std::get<1>(v_); }
  const std::string& message() const { return error().message; }

  // kOk on success, else the error's code.
  ErrorCode code() const { return ok() ? ErrorCode::kOk : error().code; }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that yields nothing but may fail.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), ok_(false) {}
  static Status Ok() { return Status(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& message() const { return error_.message; }
  // REQUIRES: !ok().
  const Error& error() const { return error_; }

  // kOk on success, else the error's code.
  ErrorCode code() const { return ok_ ? ErrorCode::kOk : error_.code; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace wm::base
