#pragma once
// Errors as values.
//
// Every operation that can fail returns `Result<T>`: either a value or an
// error text. Error texts are what the front end and the console tools show:
// stable snake_case codes (optionally "code: detail") or messages. No
// exception crosses a module border; code that calls a throwing library
// catches at the call and turns the exception into an error text.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace mvl {

// An error text, kept apart from a plain string value so that
// `Result<std::string>` stays unambiguous.
struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).message;
  }
  Error take_error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

// A result without a value: success, or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error.message)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return err_;
  }
  Error take_error() && {
    assert(failed_);
    return Error{std::move(err_)};
  }

 private:
  std::string err_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return Status{}; }

}  // namespace mvl

// Propagates the error of an expression that yields a Result.
#define MVL_TRY(expr)                                                        \
  do {                                                                       \
    auto&& mvl_try_result_ = (expr);                                         \
    if (!mvl_try_result_.ok()) return ::mvl::Error{mvl_try_result_.error()}; \
  } while (0)

// Declares `decl` from the value of an expression that yields a Result, or
// assigns it to a variable that exists; on an error, returns that error
// from the enclosing function:
//   MVL_ASSIGN_OR_RETURN(fs::path root, require_workspace(ctx));
//   MVL_ASSIGN_OR_RETURN(step.split, json_bool(desc, "split", true, where));
// `expr` is evaluated once; a Result held in a variable is copied, never
// moved from. At most one use per line (the hidden variable is named after
// the line), and `decl` holds no bare comma (write `auto` for such a type).
#define MVL_ASSIGN_OR_RETURN(decl, expr) \
  MVL_ASSIGN_OR_RETURN_IMPL_(MVL_CONCAT_(mvl_assign_result_, __LINE__), decl, expr)
#define MVL_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr)  \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
#define MVL_CONCAT_(a, b) MVL_CONCAT_IMPL_(a, b)
#define MVL_CONCAT_IMPL_(a, b) a##b
