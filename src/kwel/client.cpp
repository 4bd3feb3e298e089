/*
 * Asks the judgement service for decisions and for its status, and remembers how it last answered.
 * A decision request checks settings and input, then under the state lock tries the cache, the
 * backoff, a recent refusal and the budget; it releases the lock for the network and takes it
 * again to record the outcome. The status call follows a similar path without cache or budget.
 * Both get a credential from `ensure_kwel_install`, which uses the portal token or an install key
 * kept in a file, and `state.client` is held while a key is registered. Failure count, backoff and
 * status share one `KwelRecord`, reset when the portal address, sign-in or backend profile
 * changes.
 */
#include "kwel/client.h"

#include <cmath>
#include <limits>

#include "app/event_names.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "core/text.h"
#include "files/root.h"
#include "portal/api_client.h"
#include "portal/identity.h"
#include "workspace/portal_urls.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Seconds without new requests after a refusal that an early retry is unlikely to change.
constexpr std::uint64_t kRefusalBackoff = 600;
// Seconds for which a stored status stands in for a new fetch, and for which a stored refusal
// turns decision requests away.
constexpr std::uint64_t kStatusReuse = 300;

// A failed read, a missing token and a blank one all count as not signed in, so callers have a
// single case to handle.
std::optional<std::string> stored_token(std::string_view portal_url) {
  Result<std::optional<std::string>> token = get_token_for(portal_url);
  if (!token.ok() || !token.value()) return std::nullopt;
  std::string text = std::string(trim_ascii_whitespace(*token.value()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Gives 0 when the clock has no time to offer.
std::uint64_t now_of(CommandContext& ctx) { return ctx.clock.unix_secs().value_or(0); }

const HttpClient& kwel_http() {
  // Built on the first call and then shared by registration, decisions and status; C++ makes this
  // initialisation thread-safe. If the client cannot be built with these settings, one with
  // default settings takes its place.
  static const HttpClient client = [] {
    HttpSettings settings{std::chrono::seconds(4), std::chrono::seconds(3),
                          std::string(portal_user_agent())};
    Result<HttpClient> built = make_http_client(settings);
    return built.ok() ? built.value() : HttpClient(HttpSettings{});
  }();
  return client;
}

struct KwelAnswer {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> retry_after;
};

// None means that no complete answer arrived. An HTTP error status is still an answer and is left
// for the caller to interpret.
std::optional<KwelAnswer> send_kwel_request(HttpRequest request) {
  request.headers.emplace_back("accept", "application/json");
  HttpOutcome outcome = kwel_http().send(request);
  if (!outcome.answered() || outcome.response->body_error) return std::nullopt;
  KwelAnswer answer{outcome.response->status, std::move(outcome.response->body), std::nullopt};
  if (std::optional<std::string> value = outcome.response->header("Retry-After")) {
    answer.retry_after = parse_retry_after(*value);
  }
  return answer;
}

using json::member;

// Accepts any JSON number that is whole and not negative: 5 and 5.0 give 5, while 5.5 and -1 give
// none. Larger values are held at the top of the range, so 5000000000 gives 4294967295.
std::optional<std::uint32_t> whole_u32(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value->get<std::uint64_t>(), 4294967295u));
  }
  if (value->is_number_integer()) {
    const std::int64_t x = value->get<std::int64_t>();
    if (x < 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(x, 4294967295LL));
  }
  const double x = value->get<double>();
  if (x < 0 || std::floor(x) != x) return std::nullopt;
  // The bound is tested before the cast, because converting a double that does not fit the integer
  // type is undefined behaviour.
  return x >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(x);
}

// Turns a failure into the error the caller sees and, except for invalid input, starts a backoff.
// It changes the shared record, so the state lock must be held.
KwelError record_failure(KwelRecord& record, const KwelFailure& failure, std::uint64_t now) {
  auto hold = [&](std::uint64_t seconds, KwelError reason) {
    record.backoff_until = now + seconds;
    record.backoff_reason = reason;
    return reason;
  };
  switch (failure.kind) {
    case KwelFailureKind::invalid:
      // No backoff here: the refusal concerns this one input, and other questions may still be
      // asked.
      return KwelError::invalid_input;
    case KwelFailureKind::unauthorized:
      return hold(kRefusalBackoff, KwelError::no_portal);
    case KwelFailureKind::disabled:
      return hold(kRefusalBackoff, KwelError::kwel_disabled);
    case KwelFailureKind::rate_limited:
      return hold(failure.wait, KwelError::rate_limited);
    case KwelFailureKind::no_portal:
      return hold(kRefusalBackoff, KwelError::no_portal);
    case KwelFailureKind::unavailable: {
      ++record.failures;
      // Consecutive failures wait 180, 360, 720 and then 900 seconds, as the fourth step's 1440 is
      // cut to 900. Capping the step at 3 keeps the shift small however long the service stays
      // away.
      const std::uint32_t step = std::min<std::uint32_t>(record.failures - 1, 3);
      return hold(std::min<std::uint64_t>(180ull << step, 900), KwelError::kwel_unavailable);
    }
  }
  return KwelError::kwel_unavailable;
}

// A running backoff outranks the stored status. A successful decision stores no status, so the
// result can still be unknown after the service has answered.
KwelAvailability availability_of(const KwelRecord& record, std::uint64_t now) {
  if (now < record.backoff_until) return KwelAvailability::no;
  if (!record.status) return KwelAvailability::unknown;
  return record.status->enabled ? KwelAvailability::yes : KwelAvailability::no;
}

// Either flag is enough: `mark_kwel_notice_shown` sets one when a window was visible,
// `dismiss_kwel_notice` the other.
bool notice_done(const AppConfig& config) {
  return config.kwel_notice_seen || config.kwel_notice_shown;
}

}  // namespace

std::string_view kwel_error_text(KwelError error) {
  switch (error) {
    case KwelError::kwel_off:
      return "kwel_off";
    case KwelError::kwel_disabled:
      return "kwel_disabled";
    case KwelError::rate_limited:
      return "rate_limited";
    case KwelError::kwel_unavailable:
      return "kwel_unavailable";
    case KwelError::no_portal:
      return "no_portal";
    case KwelError::invalid_input:
      return "invalid_input";
    case KwelError::notice_pending:
      return "notice_pending";
  }
  return "kwel_unavailable";
}

// Holds whether a token exists, not the token itself, so no secret enters the record. Signing in
// or out changes the key, while swapping one token for another does not. The form is
// "address|true|portal", with trailing slashes removed so that they make no difference.
std::string kwel_situation_key(const AppConfig& config) {
  return std::string(strip_trailing_slashes(config.dashboard_url)) + "|" +
         (stored_token(config.dashboard_url) ? "true" : "false") + "|" +
         config.backend_profile.value_or("");
}

// Returns the lock still held, and the caller must keep it for as long as it uses the record. The
// key is worked out before locking, so other threads do not wait while the token is read. A
// changed situation clears failures, backoff and status, but the ledger stays, so budget and
// cached decisions carry over.
std::unique_lock<std::mutex> kwel_state(KwelState& state, const AppConfig& config) {
  const std::string key = kwel_situation_key(config);
  std::unique_lock<std::mutex> held = state.lock();
  KwelRecord& record = state.record();
  if (record.situation_key != key) {
    record.situation_key = key;
    record.failures = 0;
    record.backoff_reason.reset();
    record.backoff_until = 0;
    record.status.reset();
  }
  return held;
}

// Takes the state lock itself, so it must be called without it: std::mutex is not recursive and
// the thread would block on itself. An unknown availability leaves the last known one standing.
void set_kwel_available(CommandContext& ctx, KwelState& state, KwelAvailability available) {
  if (available == KwelAvailability::unknown) return;
  bool changed = false;
  {
    std::unique_lock<std::mutex> held = state.lock();
    // Compared and set under one lock, so of two threads reporting the same change only one emits
    // the event.
    changed = state.record().available != available;
    state.record().available = available;
  }
  // Emitted after the lock is released, so a listener that asks for the state does not wait on
  // this thread.
  if (changed) events::emit(ctx.events, events::kBackgroundChanged);
}

// An explicit choice wins. Without one, `curation_digest` decides between kwel and off; agent mode
// comes only from an explicit choice.
BackgroundAnalysis effective_background_analysis(const AppConfig& config) {
  if (config.background_analysis) return *config.background_analysis;
  return config.curation_digest ? BackgroundAnalysis::kwel : BackgroundAnalysis::off;
}

// Answers from the record without asking the service. An unknown status counts as not usable, so
// this stays false until an enabled status has been stored.
bool kwel_usable_now(KwelState& state, const AppConfig& config, std::uint64_t now) {
  if (effective_background_analysis(config) != BackgroundAnalysis::kwel) return false;
  const std::unique_lock<std::mutex> held = kwel_state(state, config);
  return availability_of(state.record(), now) == KwelAvailability::yes;
}

// Picks the server and whether the user's token goes with the request. Profile "portal" uses the
// dashboard address and the token, if there is one; "legacy" uses the production portal and leaves
// the token out, so it is not sent to a server other than the dashboard's.
std::optional<KwelPortalBase> kwel_portal_base(std::string_view dashboard_url,
                                               const std::optional<std::string>& profile,
                                               const std::optional<std::string>& token) {
  std::optional<std::string> secret;
  if (token) {
    std::string text = std::string(trim_ascii_whitespace(*token));
    if (!text.empty()) secret = text;
  }
  if (profile && *profile == "portal")
    return KwelPortalBase{std::string(strip_trailing_slashes(dashboard_url)), secret};
  if (profile && *profile == "legacy") {
    return KwelPortalBase{std::string(strip_trailing_slashes(kProductionPortalUrl)), std::nullopt};
  }
  // With the profile unknown, a token gives no result, since it is unclear which server should
  // receive it. Without a token the production portal is used, and the caller goes on with an
  // install key.
  if (secret) return std::nullopt;
  return KwelPortalBase{std::string(strip_trailing_slashes(kProductionPortalUrl)), std::nullopt};
}

Result<fs::path> install_key_path() {
  MVL_ASSIGN_OR_RETURN(const fs::path dir, desktop_config_dir());
  return dir / "kwel-install.json";
}

// A key counts only for the server it was saved with, so one obtained from another portal is
// ignored and not sent. The file holds a single record: saving a key for a second server replaces
// the first.
std::optional<std::string> load_install_key(std::string_view base_url) {
  Result<fs::path> path = install_key_path();
  if (!path.ok()) return std::nullopt;
  Result<std::string> bytes = files::read_bytes(path->parent_path(), *path);
  if (!bytes.ok()) return std::nullopt;
  Result<InstallKey> read = json::read_text<InstallKey>(bytes.value());
  if (!read.ok() || read.value().server != strip_trailing_slashes(base_url)) return std::nullopt;
  std::string key = std::string(trim_ascii_whitespace(read.value().key));
  if (key.empty()) return std::nullopt;
  return key;
}

Status save_install_key(std::string_view base_url, std::string_view key) {
  MVL_ASSIGN_OR_RETURN(const fs::path path, install_key_path());
  // The address is stored without trailing slashes because `load_install_key` compares it in that
  // form; stored otherwise, the key would not be found again.
  MVL_ASSIGN_OR_RETURN(const std::string text,
                       json::write_compact(InstallKey{std::string(strip_trailing_slashes(base_url)),
                                                      std::string(key)}));
  // A secret: 0600 through a fresh temporary file and a rename.
  return files::write_file(path.parent_path(), path, text, files::WriteOptions::private_mode());
}

Status remove_install_key() {
  MVL_ASSIGN_OR_RETURN(const fs::path path, install_key_path());
  const Status removed = files::remove_file(path.parent_path(), path);
  // A file that is already gone counts as removed; other errors are passed on.
  if (!removed.ok() && removed.code() != ErrorCode::not_found) return removed;
  return ok_status();
}

std::optional<std::string> parse_install_key_reply(std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok()) return std::nullopt;
  const json::Value* key = member(parsed.value(), "installKey");
  if (key == nullptr || !key->is_string()) return std::nullopt;
  std::string text = std::string(trim_ascii_whitespace(key->get<std::string>()));
  // The shape asked for is two lower-case letters, a hyphen and at least one more character:
  // "ab-1" passes, "ab-" and "a1-x" do not. The length test must come first, as the next test
  // reads the first three characters.
  if (text.size() < 4) return std::nullopt;
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  if (!lower(text[0]) || !lower(text[1]) || text[2] != '-') return std::nullopt;
  return text;
}

// Reads the header's form in seconds: " 120 " gives 120 and "+5" gives 5. The date form gives none
// because of its letters, and `parse_kwel_error` then falls back to its own default.
std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  std::string text = std::string(trim_ascii_whitespace(value));
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently to a small, wrong
    // wait. The test holds exactly when `out * 10 + d` fits.
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    out = out * 10 + d;
  }
  return out;
}

// The HTTP status decides first. The word in the body counts only for a status not listed in the
// switch, so a 500 carrying "kwel_disabled" is taken as disabled, not as an outage.
KwelFailure parse_kwel_error(long status, std::optional<std::uint64_t> retry_after,
                             std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  std::optional<std::string> word;
  if (parsed.ok()) {
    const json::Value* error = member(parsed.value(), "error");
    const json::Value* code = member(parsed.value(), "code");
    if (error != nullptr && error->is_string()) {
      word = error->get<std::string>();
    } else if (code != nullptr && code->is_string()) {
      word = code->get<std::string>();
    }
  }
  switch (status) {
    case 400:
    case 413:
    case 422:
      return {KwelFailureKind::invalid};
    case 401:
      return {KwelFailureKind::unauthorized};
    case 403:
      return {KwelFailureKind::disabled};
    case 404:
    case 405:
      return {KwelFailureKind::no_portal};
    case 429: {
      // The body's `retryAfter` comes first, then the header, then 60 seconds.
      std::uint64_t wait = 60;
      const json::Value* after = parsed.ok() ? member(parsed.value(), "retryAfter") : nullptr;
      if (after != nullptr && after->is_number()) {
        if (after->is_number_unsigned()) {
          wait = after->get<std::uint64_t>();
        } else if (after->is_number_integer()) {
          wait = static_cast<std::uint64_t>(std::max<std::int64_t>(after->get<std::int64_t>(), 0));
        } else {
          // Rounded up so that the wait is not shorter than asked: 1.2 becomes 2. Negative values
          // become 0 and are raised to 1 by the clamp below.
          const double x = std::ceil(std::max(after->get<double>(), 0.0));
          wait = x >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(x);
        }
      } else if (retry_after) {
        wait = *retry_after;
      }
      // Between one second and one day: 0 becomes 1 and 200000 becomes 86400. The upper bound also
      // keeps `now + seconds` in `record_failure` from overflowing on a huge reply.
      wait = std::clamp<std::uint64_t>(wait, 1, 86400);
      return {KwelFailureKind::rate_limited, wait};
    }
    default:
      break;
  }
  if (word && *word == "kwel_disabled") return {KwelFailureKind::disabled};
  return {KwelFailureKind::unavailable};
}

// A reply without a boolean `enabled` is not taken as a status, and `kwel_status` reports it as
// no_portal. Region and limits are optional, so a missing or malformed one leaves just that field
// unset.
std::optional<KwelServiceStatus> parse_kwel_status(std::string_view body) {
  Result<json::Value> parsed = json::parse(body);
  if (!parsed.ok()) return std::nullopt;
  const json::Value* enabled = member(parsed.value(), "enabled");
  if (enabled == nullptr || !enabled->is_boolean()) return std::nullopt;
  KwelServiceStatus status;
  status.enabled = enabled->get<bool>();
  if (status.enabled) {
    const json::Value* region = member(parsed.value(), "region");
    if (region != nullptr && region->is_string()) status.region = region->get<std::string>();
    status.daily_limit = whole_u32(member(parsed.value(), "dailyLimit"));
    status.used_today = whole_u32(member(parsed.value(), "usedToday"));
  } else {
    // Only the reason "team_disabled" is reported as disabled; another reason, or none, becomes
    // unavailable.
    const json::Value* reason = member(parsed.value(), "reason");
    status.refusal =
        reason != nullptr && reason->is_string() && reason->get<std::string>() == "team_disabled"
            ? KwelError::kwel_disabled
            : KwelError::kwel_unavailable;
  }
  return status;
}

// Asks the server for a new install key but does not store it. Both callers hold `state.client`
// around this call and save the key themselves.
std::variant<std::string, KwelFailure> register_kwel_install(KwelState&,
                                                             std::string_view base_url) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(strip_trailing_slashes(base_url)) + "/api/v1/installs";
  request.headers.emplace_back("content-type", "application/json");
  request.body =
      json::dump_compact(json::Value{{"label", "Mervoline Desktop"}, {"appVersion", "0.1.0"}});
  std::optional<KwelAnswer> answer = send_kwel_request(std::move(request));
  if (!answer) return KwelFailure{KwelFailureKind::unavailable};
  if (answer->status >= 200 && answer->status < 300) {
    std::optional<std::string> key = parse_install_key_reply(answer->body);
    // A success status without a well-formed key suggests that something other than the expected
    // service answered.
    if (!key) return KwelFailure{KwelFailureKind::no_portal};
    return *key;
  }
  KwelFailure failure = parse_kwel_error(answer->status, answer->retry_after, answer->body);
  // Other refusals become no_portal because their usual meaning does not fit here. A 400 concerns
  // the registration, not the user's input, and would start no backoff; a 403 would be recorded as
  // the service being disabled for decisions.
  if (failure.kind != KwelFailureKind::rate_limited &&
      failure.kind != KwelFailureKind::unavailable) {
    failure = KwelFailure{KwelFailureKind::no_portal};
  }
  return failure;
}

// Tries the portal token, then the saved install key, then a new registration. It may wait on the
// network, so both callers release the state lock first.
std::variant<KwelCredential, KwelFailure> ensure_kwel_install(CommandContext& ctx, KwelState& state,
                                                              const AppConfig& config) {
  std::optional<std::string> profile = config.backend_profile;
  // Without a configured profile the backend is probed. If that gives neither known kind, the
  // profile stays unset and `kwel_portal_base` decides by the token alone.
  if (!profile) {
    Result<BackendStatus> probed = fetch_backend_status(ctx);
    if (probed.ok() && (probed.value().kind == "portal" || probed.value().kind == "legacy")) {
      profile = probed.value().kind;
    }
  }
  const std::optional<std::string> token = stored_token(config.dashboard_url);
  std::optional<KwelPortalBase> base = kwel_portal_base(config.dashboard_url, profile, token);
  if (!base) return KwelFailure{KwelFailureKind::no_portal};
  // The false marks a portal token, which `post_kwel_decision` does not try to renew after a 401.
  if (base->token) return KwelCredential{base->base_url, false, *base->token};
  if (std::optional<std::string> key = load_install_key(base->base_url)) {
    return KwelCredential{base->base_url, true, *key};
  }
  std::lock_guard<std::mutex> client(state.client);
  // Looked up again under the lock, because another thread may have registered while this one
  // waited; without this, both would register an install.
  if (std::optional<std::string> key = load_install_key(base->base_url)) {
    return KwelCredential{base->base_url, true, *key};
  }
  std::variant<std::string, KwelFailure> registered = register_kwel_install(state, base->base_url);
  if (auto* failure = std::get_if<KwelFailure>(&registered)) return *failure;
  // The key serves this request even if saving it fails; a later call then finds no key and
  // registers again.
  const std::string key = std::get<std::string>(registered);
  (void)save_install_key(base->base_url, key);
  return KwelCredential{base->base_url, true, key};
}

// With a `kind` this posts a question; without one it gets the service status from the same path
// and `input` is not used. A second attempt follows only a 401 on an install key, and a repeated
// 401 is returned as a failure.
std::variant<std::string, KwelFailure> post_kwel_decision(KwelState& state,
                                                          const KwelCredential& credential,
                                                          const std::optional<std::string>& kind,
                                                          const json::Value& input) {
  std::string secret = credential.secret;
  for (int attempt = 0; attempt < 2; ++attempt) {
    HttpRequest request;
    request.url = credential.base_url + "/api/v1/decisions";
    if (kind) {
      request.method = "POST";
      request.headers.emplace_back("content-type", "application/json");
      request.body = json::dump_compact(json::Value{{"kind", *kind}, {"input", input}});
    } else {
      request.method = "GET";
    }
    request.headers.emplace_back("Authorization", "Bearer " + secret);
    std::optional<KwelAnswer> answer = send_kwel_request(std::move(request));
    if (!answer) return KwelFailure{KwelFailureKind::unavailable};
    if (answer->status >= 200 && answer->status < 300) return std::move(answer->body);
    if (answer->status == 401 && attempt == 0 && credential.install_key) {
      // Held across the check, removal, registration and save, so that threads refused together do
      // not each replace the key.
      std::lock_guard<std::mutex> client(state.client);
      std::optional<std::string> stored = load_install_key(credential.base_url);
      // A stored key other than the refused one means it has already been renewed. If A and B are
      // both refused with K1 and A saves K2 first, B finds K2 and uses it without registering
      // again.
      if (stored && *stored != secret) {
        secret = *stored;
      } else {
        (void)remove_install_key();
        std::variant<std::string, KwelFailure> registered =
            register_kwel_install(state, credential.base_url);
        if (auto* failure = std::get_if<KwelFailure>(&registered)) return *failure;
        secret = std::get<std::string>(registered);
        (void)save_install_key(credential.base_url, secret);
      }
      continue;
    }
    return parse_kwel_error(answer->status, answer->retry_after, answer->body);
  }
  return KwelFailure{KwelFailureKind::unauthorized};
}

std::variant<KwelDecision, KwelError> request_kwel_decision(
    CommandContext& ctx, KwelState& state, std::string_view kind, const json::Value& input,
    const std::optional<fs::path>& project) {
  // One snapshot serves the whole call, so a settings change midway does not mix two
  // configurations.
  const AppConfig config = ctx.config.load();
  if (effective_background_analysis(config) != BackgroundAnalysis::kwel) return KwelError::kwel_off;
  // No question leaves the program until the notice has been shown or dismissed.
  if (!notice_done(config)) return KwelError::notice_pending;
  if (!validate_kwel_input(kind, input)) return KwelError::invalid_input;
  const std::string key = kwel_cache_key(kind, input);
  const std::optional<fs::path> file = kwel_cache_path(config.workspace_root, project);
  // Read once, so backoff and cache age count from the start of the question, not from the arrival
  // of the reply.
  const std::uint64_t now = now_of(ctx);
  {
    // This block ends before the network work, so a slow service does not keep other threads from
    // the record.
    std::unique_lock<std::mutex> held = kwel_state(state, config);
    KwelRecord& record = state.record();
    // The cache comes before the backoff and the budget: a known decision is given even while the
    // service is unreachable, and it costs no question.
    if (std::optional<KwelDecision> cached = lookup_kwel_cache(record.ledger, key, file, now))
      return *cached;
    if (now < record.backoff_until)
      return record.backoff_reason.value_or(KwelError::kwel_unavailable);
    if (record.status && !record.status->enabled &&
        (now > record.status_time ? now - record.status_time : 0) < kStatusReuse) {
      return record.status->refusal;
    }
    // Last of the checks, so questions answered or refused above are not counted. The count is
    // taken before sending, so a request that then fails stays counted. A spent budget starts no
    // backoff.
    if (!spend_kwel_budget(record.ledger, local_day(now), kwel_budget_path()))
      return KwelError::rate_limited;
  }
  // This value stands when a reply arrives but `parse_kwel_reply` rejects it; that case adds no
  // failure and starts no backoff.
  std::variant<KwelDecision, KwelError> outcome = KwelError::kwel_unavailable;
  std::optional<KwelFailure> failure;
  std::optional<std::string> body;
  std::variant<KwelCredential, KwelFailure> credential = ensure_kwel_install(ctx, state, config);
  if (auto* f = std::get_if<KwelFailure>(&credential)) {
    failure = *f;
  } else {
    std::variant<std::string, KwelFailure> answer =
        post_kwel_decision(state, std::get<KwelCredential>(credential), std::string(kind), input);
    if (auto* g = std::get_if<KwelFailure>(&answer)) {
      failure = *g;
    } else {
      body = std::get<std::string>(answer);
    }
  }
  KwelAvailability available = KwelAvailability::unknown;
  {
    std::unique_lock<std::mutex> held = state.lock();
    KwelRecord& record = state.record();
    if (body) {
      if (std::optional<KwelDecision> decision = parse_kwel_reply(kind, input, *body)) {
        record.failures = 0;
        record.backoff_reason.reset();
        record.backoff_until = 0;
        store_kwel_cache(record.ledger, key, *decision, file, now);
        outcome = *decision;
      }
    } else if (failure) {
      outcome = record_failure(record, *failure, now);
      // A disabled answer also replaces the stored status, so an earlier one no longer speaks for
      // the service.
      if (failure->kind == KwelFailureKind::disabled) {
        KwelServiceStatus refused;
        refused.refusal = KwelError::kwel_disabled;
        record.status = refused;
        record.status_time = now;
      }
    }
    // Worked out while the record is locked but published after the block, because
    // `set_kwel_available` takes the same lock.
    available = availability_of(record, now);
  }
  set_kwel_available(ctx, state, available);
  return outcome;
}

// Reports mode, notice and availability, asking the service only when neither a backoff nor a
// recent status settles the matter. With another mode, or before the notice was shown, it returns
// early without network use and leaves the stored availability alone.
KwelStatus kwel_status(CommandContext& ctx, KwelState& state) {
  const AppConfig config = ctx.config.load();
  KwelStatus out;
  const BackgroundAnalysis mode = effective_background_analysis(config);
  out.mode = std::string(background_analysis_word(mode));
  // Stands for the early return below; the later branches overwrite or clear it.
  out.reason = "kwel_off";
  out.notice_shown = notice_done(config);
  if (mode != BackgroundAnalysis::kwel) return out;
  if (!out.notice_shown) {
    out.reason = "notice_pending";
    out.notice = true;
    return out;
  }
  const std::uint64_t now = now_of(ctx);
  std::optional<KwelServiceStatus> status;
  std::optional<KwelError> reason;
  bool fetch = false;
  {
    std::unique_lock<std::mutex> held = kwel_state(state, config);
    KwelRecord& record = state.record();
    // One of three things results: a reason from the backoff, a status still fresh, or a fetch. A
    // status stored at 1000 is reused up to 1299 and fetched again at 1300.
    if (now < record.backoff_until) {
      reason = record.backoff_reason.value_or(KwelError::kwel_unavailable);
    } else if (record.status &&
               (now > record.status_time ? now - record.status_time : 0) < kStatusReuse) {
      status = record.status;
    } else {
      fetch = true;
    }
  }
  if (fetch) {
    std::optional<KwelFailure> failure;
    std::variant<KwelCredential, KwelFailure> credential = ensure_kwel_install(ctx, state, config);
    if (auto* f = std::get_if<KwelFailure>(&credential)) {
      failure = *f;
    } else {
      std::variant<std::string, KwelFailure> answer = post_kwel_decision(
          state, std::get<KwelCredential>(credential), std::nullopt, json::Value());
      if (auto* g = std::get_if<KwelFailure>(&answer)) {
        failure = *g;
      } else {
        status = parse_kwel_status(std::get<std::string>(answer));
        // An unreadable reply is treated as a failure, so it starts the refusal backoff and the
        // next status call does not ask again at once.
        if (!status) failure = KwelFailure{KwelFailureKind::no_portal};
      }
    }
    std::unique_lock<std::mutex> held = state.lock();
    KwelRecord& record = state.record();
    if (failure) {
      reason = record_failure(record, *failure, now);
    } else {
      // A readable status ends the run of failures even when it says the service is off, because
      // the service did answer.
      record.failures = 0;
      record.backoff_reason.reset();
      record.backoff_until = 0;
      record.status = status;
      record.status_time = now;
    }
  }
  if (status && status->enabled) {
    out.enabled = true;
    out.reason.reset();
    out.region = status->region;
    out.daily_limit = status->daily_limit;
    out.used_today = status->used_today;
    // Stays true until the notice is dismissed, although having been shown is already enough for
    // questions to go out.
    out.notice = !config.kwel_notice_seen;
  } else if (status) {
    out.reason = std::string(kwel_error_text(status->refusal));
  } else if (reason) {
    out.reason = std::string(kwel_error_text(*reason));
  }
  // Unlike a decision request, this reports yes or no and never unknown, so any result other than
  // enabled clears an earlier yes.
  set_kwel_available(ctx, state, out.enabled ? KwelAvailability::yes : KwelAvailability::no);
  return out;
}

Status set_background_analysis(CommandContext& ctx, KwelState& state, std::string_view mode) {
  const std::string word = std::string(trim_ascii_whitespace(mode));
  BackgroundAnalysis chosen;
  if (word == "kwel") {
    chosen = BackgroundAnalysis::kwel;
  } else if (word == "agent") {
    chosen = BackgroundAnalysis::agent;
  } else if (word == "off") {
    chosen = BackgroundAnalysis::off;
  } else {
    // An unknown word is refused before the settings or the record are touched.
    return Error{"Nieznany tryb analizy w tle"};
  }
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    config.background_analysis = chosen;
    // Choosing kwel outright counts as having seen the notice; otherwise requests would still end
    // in notice_pending.
    if (chosen == BackgroundAnalysis::kwel) {
      config.kwel_notice_seen = true;
      config.kwel_notice_shown = true;
    }
    return true;
  }));
  {
    std::unique_lock<std::mutex> held = state.lock();
    // Forgets the stored status so that the next status call asks the service again. A running
    // backoff is kept and still holds that call back.
    state.record().status.reset();
  }
  events::emit(ctx.events, events::kBackgroundChanged);
  return ok_status();
}

// Sets only the seen flag, which alone is enough for `notice_done` and also ends the notice that
// `kwel_status` reports.
Status dismiss_kwel_notice(CommandContext& ctx) {
  MVL_TRY(ctx.config.update([](AppConfig& config) {
    config.kwel_notice_seen = true;
    return true;
  }));
  events::emit(ctx.events, events::kBackgroundChanged);
  return ok_status();
}

// The result says whether the window was visible, not whether anything changed: a second call with
// the window visible gives true as well.
Result<bool> mark_kwel_notice_shown(CommandContext& ctx, std::string_view window) {
  // The window layer reports visibility only; a minimised window reads as
  // not visible there.
  if (!ctx.windows.window_visible(window)) return false;
  bool saved = false;
  MVL_TRY(ctx.config.update([&](AppConfig& config) {
    // If the flag is already set, `saved` stays false and no event goes out, so repeated calls
    // from a visible window do not make listeners refresh.
    if (config.kwel_notice_shown) return false;
    config.kwel_notice_shown = true;
    saved = true;
    return true;
  }));
  if (saved) events::emit(ctx.events, events::kBackgroundChanged);
  return true;
}

}  // namespace mvl
