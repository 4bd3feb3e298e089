#pragma once
// User-visible texts of the back end, in English and Polish.
//
// The texts live in two catalogues, i18n/en.json and i18n/pl.json, built into
// the program at compile time; the web front end bundles the same two files.
// A catalogue is a JSON object of sections; a section holds texts (strings)
// and further objects of the same kind. A text is found by its dotted key
// ("tray.quit", "tray.noWorkspace.scan") and formatted with named arguments.
//
// Message syntax of a text:
//   {name}                          the argument's text (nothing if absent)
//   {name, plural, one {..} other {..}}
//                                   a choice on the argument as a number:
//                                   "=N" first, then the number's category,
//                                   then "other"; "#" in the body prints the
//                                   argument's text
//   {name, select, yes {..} other {..}}
//                                   a choice on the argument's exact text
// There is no escape character: "{" always opens a placeholder, an
// unmatched "{" is copied with the rest of the text, a lone "}" is literal.
//
// Locale rule: exactly "en" is English; every other locale ("EN", "en-US",
// "", "de", ...) is Polish. There is no fallback between the languages.
//
// Nothing here fails: a missing key (or a key that names a section) yields
// the key itself, a missing argument yields empty text.
//
// Thread safety: each catalogue is parsed once, on the first use of its
// language, and is read-only afterwards; any thread may call these at any
// time.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvl {

// One named argument of a message. Numbers are passed as their decimal text.
struct MessageArg {
  std::string name;
  std::string value;

  MessageArg(std::string arg_name, std::string_view text)
      : name(std::move(arg_name)), value(text) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
      MessageArg(std::string arg_name, T number)
      : name(std::move(arg_name)), value(std::to_string(number)) {}
};

// The arguments of a message; the first argument with a given name counts.
using MessageArgs = std::vector<MessageArg>;

// The text under `key` in the catalogue of `locale`, formatted with `args`.
// Example: translate("pl", "tray.openTodayCount", {{"n", 3}})
//          == "Otwórz Dziś (3)".
std::string translate(std::string_view locale, std::string_view key, const MessageArgs& args = {});

// Formats one message text. `plural_text` is the text that "#" prints inside
// a plural body; absent at the top level (where "#" stays "#").
std::string format_message(std::string_view text, std::string_view locale, const MessageArgs& args,
                           std::optional<std::string_view> plural_text = std::nullopt);

// The locale every back-end text uses: the configuration's `ui_locale`, or
// "pl" when it is unset.
std::string ui_locale_or_default(const std::optional<std::string>& ui_locale);

// The locale of the console tools' texts: the configuration's `ui_locale`
// when it is set; else "pl" when the environment's language (the first set
// of LC_ALL, LC_MESSAGES and LANG, given as `environment_language`) begins
// with "pl", and "en" for any other or none.
std::string console_locale(const std::optional<std::string>& ui_locale,
                           std::string_view environment_language);

// The environment's language as `console_locale` takes it: the first
// non-empty of LC_ALL, LC_MESSAGES and LANG ("" when none is).
std::string environment_language();

// A day in the one date format of each language, as the views show it:
// English "12 Nov" / "12 Nov 2025", Polish "12.11" / "12.11.2025" (with the
// year when `with_year`). `month` 1..12; a month out of range gives "".
std::string day_text(std::string_view locale, int year, int month, int day, bool with_year);

// Plural category ("one", "few", "many" or "other") of `n` in `locale`.
std::string_view plural_category(std::string_view locale, std::int64_t n);

// The application's name as it labels the install registered with the
// judgement service: "Mervoline Desktop".
std::string_view app_name_static();

// Settings of the short-lived HTTP calls to the judgement service.
struct StaticHttpSettings {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds request_timeout;
  std::string user_agent;
};
const StaticHttpSettings& http_client_static();

// The catalogues' JSON texts as built into the program.
std::string_view embedded_catalogue_en();
std::string_view embedded_catalogue_pl();

}  // namespace mvl
