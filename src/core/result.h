#pragma once
// Errors as values.
//
// Every operation that can fail returns `Result<T>`: either a value or an
// error. An error's text is what the front end and the console tools show:
// stable snake_case codes (optionally "code: detail") or messages. A caller
// that acts on the kind of a failure asks its `ErrorCode` (and `detail`),
// never its text; the code travels with the error through MVL_TRY and
// MVL_ASSIGN_OR_RETURN. A caller that hands an error on passes the whole
// record (`error_record()`, `take_error()`), or rewords it or adds context
// through `reworded` and `prefixed`, which keep the kind: `Error{x.error()}`
// would keep the text and lose the kind. No exception crosses a module border; code that
// calls a throwing library catches at the call and turns the exception into
// an error.

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace mvl {

// The kinds of failure that callers act on. `other` is every failure no
// caller tells apart; its text says what it was.
enum class ErrorCode : std::uint8_t {
  other,
  // From the file system (core/errors.h, files/path_rules.h).
  not_found,          // ENOENT
  exists,             // EEXIST
  too_large,          // EFBIG
  outside_workspace,  // a path lexically outside its root
  link_refused,       // a link out of the root, or a link where none may be
  dangling_link,
  not_a_regular_file,
  changed_while_read,  // a file that changed while it was read
  lock_timeout,        // a lock another holder kept past the wait (files/lock_file.h)
  // From SQLite (sqlite/sqlite.h), by the primary result code.
  database_busy,     // SQLITE_BUSY, SQLITE_LOCKED
  database_damaged,  // SQLITE_CORRUPT, SQLITE_NOTADB
  // From the team portal (portal/api_client.h); `detail` holds the portal's
  // own error code where it sent one.
  unauthorized,
  route_missing,
  portal_not_found,
  // From the program's own rules.
  fact_decided,     // a fact of a proposal already accepted or rejected
  no_open_column,   // a task board without a column for open tasks
  reply_malformed,  // an agent's reply that is not the object asked for
};

// An error: the text shown, its kind, and the kind's detail (may be empty).
// Kept apart from a plain string value so that `Result<std::string>` stays
// unambiguous.
struct Error {
  Error() = default;
  explicit Error(std::string text, ErrorCode kind = ErrorCode::other, std::string kind_detail = {})
      : message(std::move(text)), code(kind), detail(std::move(kind_detail)) {}

  // The same kind and detail under another text: a caller that tells the
  // failure in its own words still lets the callers above it act on its kind.
  Error reworded(std::string text) const& { return Error{std::move(text), code, detail}; }
  Error reworded(std::string text) && { return Error{std::move(text), code, std::move(detail)}; }
  // The same kind and detail with the caller's context before the text:
  // "<context><text>", e.g. prefixed("thread_failed: ").
  Error prefixed(std::string_view context) const& {
    return reworded(std::string(context) + message);
  }
  Error prefixed(std::string_view context) && {
    std::string text = std::string(context) + message;
    return std::move(*this).reworded(std::move(text));
  }

  std::string message;
  ErrorCode code = ErrorCode::other;
  std::string detail;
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
  ErrorCode code() const {
    assert(!ok());
    return std::get<1>(v_).code;
  }
  const Error& error_record() const {
    assert(!ok());
    return std::get<1>(v_);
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
  Result(Error error) : err_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return err_.message;
  }
  ErrorCode code() const {
    assert(failed_);
    return err_.code;
  }
  const Error& error_record() const {
    assert(failed_);
    return err_;
  }
  Error take_error() && {
    assert(failed_);
    return std::move(err_);
  }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return Status{}; }

}  // namespace mvl

// Propagates the error of an expression that yields a Result.
#define MVL_TRY(expr)                                                 \
  do {                                                                \
    auto&& mvl_try_result_ = (expr);                                  \
    if (!mvl_try_result_.ok()) return mvl_try_result_.error_record(); \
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
