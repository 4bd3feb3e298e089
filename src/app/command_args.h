#pragma once
// Decoding the arguments of one command call, and turning a body's outcome
// into the call's answer. Used by the command table (app/dispatch.h).
//
// Argument decoders, listed in a command's decoding order:
//   arg<T>("key")         a payload argument read by T's JSON codec; T is
//                         std::string, bool, an integer type, double,
//                         std::optional<...> (a missing key or null gives
//                         none), std::vector<...>, json::Value (any value) or
//                         a record (an object by field names or an array in
//                         field order, core/json_record.h)
//   state<S>("name")      a state of the application's registry
//                         (app/registry.h), handed to the body as S& (not
//                         locked); `name` only labels the error of a state
//                         that is not managed
//   calling_window        the label of the calling window, as std::string
//
// Failure texts of a payload argument, always
//   invalid args `<key>` for command `<command>`: <detail>
// with the detail
//   command <command> expected a value for key <key> but the IPC call used a bytes payload
//   command <command> missing required key <key>
//   invalid type: <found>, expected <what>     (also null for a required key)
//   invalid value: <found>, expected <what>    (an integer out of range)
//   missing field `<field>` / invalid length <n>, expected <what>  (records)
// A managed state that was never registered fails with
//   state not managed for `<name>` of command `<command>`
// An argument whose key names a path or a file name (`is_path_key`: "path",
// "paths", "project", "file", "filePath", "relPath", "cwd", "collectionPath",
// "name", "asName") that holds a NUL or another control byte fails
// with "control_character_in_path" before it is decoded: no path is ever cut
// at a NUL or carries a line break into a file name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/context.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"

namespace mvl {

// One answer to a call.
struct Answer {
  bool ok = true;
  std::string json = "null";  // compact JSON text; for a failure a JSON string

  static Answer success(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer null() { return {}; }
  static Answer failure(std::string_view text) { return {false, json::quote(text)}; }

  // The error text of a failure (the JSON string unquoted).
  std::string error_text() const;
};

// What a decoding unit sees of the call.
struct CallArgs {
  std::string_view command;
  const json::Value& payload;
  bool raw_body = false;
  std::string_view window;
};

std::string arg_error_text(std::string_view key, std::string_view command, std::string_view detail);

// ---------------------------------------------------------------------------
// Decoders

template <typename T>
struct Arg {
  std::string_view key;
};
template <typename T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}

template <typename S>
struct StateArg {
  std::string_view name;
};
template <typename S>
constexpr StateArg<S> state(std::string_view name) {
  return {name};
}

struct CallingWindowArg {};
inline constexpr CallingWindowArg calling_window{};

// The value under `key` in the payload object; null when there is none.
const json::Value* payload_member(const json::Value& payload, std::string_view key);

// Whether arguments under `key` are paths or file names (see above).
bool is_path_key(std::string_view key);
// Whether a text of the value (a string, or a string of an array) holds a
// control byte.
bool holds_control_byte(const json::Value& value);

template <typename T>
Result<T> decode_arg(const CallArgs& call, std::string_view key) {
  if (call.raw_body) {
    return Error{arg_error_text(
        key, call.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.command, key))};
  }
  const json::Value* value = payload_member(call.payload, key);
  if (value == nullptr) {
    if constexpr (json::is_optional<T>::value) {
      return T{};
    } else {
      return Error{arg_error_text(
          key, call.command, fmt::format("command {} missing required key {}", call.command, key))};
    }
  }
  if (is_path_key(key) && holds_control_byte(*value)) return Error{"control_character_in_path"};
  Result<T> decoded = json::read_value<T>(*value);
  if (!decoded.ok())
    return decoded.error_record().reworded(arg_error_text(key, call.command, decoded.error()));
  return decoded;
}

std::string state_not_managed_text(std::string_view name, std::string_view command);

template <typename T>
Result<T> decode_one(CommandContext&, const CallArgs& call, const Arg<T>& decoder) {
  return decode_arg<T>(call, decoder.key);
}

template <typename S>
Result<std::reference_wrapper<S>> decode_one(CommandContext& ctx, const CallArgs& call,
                                             const StateArg<S>& decoder) {
  S* found = ctx.states.find<S>();
  if (found == nullptr) return Error{state_not_managed_text(decoder.name, call.command)};
  return std::ref(*found);
}

inline Result<std::string> decode_one(CommandContext&, const CallArgs& call, CallingWindowArg) {
  return std::string(call.window);
}

// ---------------------------------------------------------------------------
// What a decoder tells of its argument (`mvl-invoke --describe`): the key,
// the JSON type its codec reads ("string", "boolean", "integer", "number",
// "object", "any", "array of <type>", "object of <type>" for a map), and
// whether the key may be left out. States and the calling window are no
// arguments of the payload and describe nothing.

struct ArgInfo {
  std::string key;
  std::string type;
  bool optional = false;
};

template <typename T>
struct is_vector_arg : std::false_type {};
template <typename T>
struct is_vector_arg<std::vector<T>> : std::true_type {};
template <typename T>
struct is_map_arg : std::false_type {};
template <typename T>
struct is_map_arg<std::map<std::string, T>> : std::true_type {};

template <typename T>
std::string json_type_name() {
  if constexpr (json::is_optional<T>::value) {
    return json_type_name<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path> ||
                       json::JsonEnum<T>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return "any";
  } else if constexpr (is_vector_arg<T>::value) {
    return "array of " + json_type_name<typename T::value_type>();
  } else if constexpr (is_map_arg<T>::value) {
    return "object of " + json_type_name<typename T::mapped_type>();
  } else {
    return "object";
  }
}

template <typename T>
std::optional<ArgInfo> describe_decoder(const Arg<T>& decoder) {
  return ArgInfo{std::string(decoder.key), json_type_name<T>(), json::is_optional<T>::value};
}
template <typename S>
std::optional<ArgInfo> describe_decoder(const StateArg<S>&) {
  return std::nullopt;
}
inline std::optional<ArgInfo> describe_decoder(CallingWindowArg) { return std::nullopt; }

// ---------------------------------------------------------------------------
// Answers

template <typename T>
Answer answer_value(const T& value) {
  Result<std::string> text = json::write_compact(value);
  if (!text.ok()) return Answer::failure("JSON error: " + text.error());
  return Answer::success(std::move(text).value());
}

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};

template <typename R>
Answer to_answer(const R& outcome) {
  if constexpr (std::is_same_v<R, Status>) {
    return outcome.ok() ? Answer::null() : Answer::failure(outcome.error());
  } else if constexpr (std::is_same_v<R, Answer>) {
    return outcome;
  } else if constexpr (is_result<R>::value) {
    return outcome.ok() ? answer_value(outcome.value()) : Answer::failure(outcome.error());
  } else {
    return answer_value(outcome);
  }
}

template <typename Body, typename Tuple>
Answer decode_and_run(CommandContext& ctx, const CallArgs&, const Body& body, Tuple&& values) {
  auto call_body = [&](auto&&... decoded) {
    return body(ctx, std::forward<decltype(decoded)>(decoded)...);
  };
  using R = decltype(std::apply(call_body, std::forward<Tuple>(values)));
  if constexpr (std::is_void_v<R>) {
    std::apply(call_body, std::forward<Tuple>(values));
    return Answer::null();
  } else {
    return to_answer(std::apply(call_body, std::forward<Tuple>(values)));
  }
}

template <typename Body, typename Tuple, typename First, typename... Rest>
Answer decode_and_run(CommandContext& ctx, const CallArgs& call, const Body& body, Tuple&& values,
                      const First& first, const Rest&... rest) {
  auto decoded = decode_one(ctx, call, first);
  if (!decoded.ok()) return Answer::failure(decoded.error());
  return decode_and_run(
      ctx, call, body,
      std::tuple_cat(std::forward<Tuple>(values), std::make_tuple(std::move(decoded).value())),
      rest...);
}

}  // namespace mvl
