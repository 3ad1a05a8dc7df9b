/*
 * Turns the text of a demonstration settings file into checked DemoSettings, and in a separate
 * later step writes them over a ClientSettings. Loading reads the file's bytes and hands them to
 * the parser, which checks the document's shape, then the member types, then the addresses, and
 * stops at the first failure with one line naming the member. Applying expects values that passed
 * the parser, since it takes the API base apart without checking its form again.
 */
#include "app/launch/demo_settings.h"

#include <optional>
#include <utility>

#include "client/settings/settings_file.h"
#include "core/json/strict_json.h"

namespace bw {
namespace {

constexpr std::string_view kHttpsPrefix = "https://";
// The fakes listen on loopback only; an entry naming any other address
// would send the demonstration's requests somewhere else.
constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// Builds the one-line error shape shared by the whole flow; an empty `why` leaves out the second
// colon.
std::string error_of(std::string_view member, std::string_view why) {
  std::string text = "demo settings: ";
  text.append(member);
  if (!why.empty()) {
    text.append(": ");
    text.append(why);
  }
  return text;
}

// Gives null both for an absent member and for one that is not a string. The pointer leads into
// `object`, so it is good only while that document lives.
const std::string* text_member(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// "host:port" of a normalised origin, the port written out when it is the
// default one.
std::string host_and_port(std::string_view origin) {
  // Skips the prefix by length without looking at it, so the origin must already be normalised to
  // start with https.
  std::string_view authority = origin.substr(kHttpsPrefix.size());
  const std::size_t slash = authority.find('/');
  if (slash != std::string_view::npos) authority = authority.substr(0, slash);
  std::string text(authority);
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  // A colon counts as the port separator only when it comes after any closing bracket. "[::1]" has
  // its last colon inside the brackets and becomes "[::1]:443", while "[::1]:8443" stays as it is.
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) text += ":443";
  return text;
}

// The origin of a normalised API base: everything before its path.
std::string origin_of(std::string_view base) {
  const std::size_t slash = base.find('/', kHttpsPrefix.size());
  return std::string(base.substr(0, slash));
}

bool is_resolve_entry_for(std::string_view entry, std::string_view address) {
  const std::string expected = host_and_port(address) + ":" + std::string(kLoopbackAddress);
  return entry == expected;
}

std::string settings_member_error(const SettingsError& error, std::string_view member) {
  return error_of(member, settings_error_kind_name(error.kind));
}

}  // namespace

Result<DemoSettings, std::string> parse_demo_settings(std::string_view text) {
  const auto document = parse_strict_json(text);
  if (!document || !document->is_object()) return Err{error_of("file", "not one strict JSON object")};
  const Json& object = *document;
  // The lookups of "demonstration" and "live_feed_port" below use their iterators without an end
  // check, so they depend on this test having established that both members are present.
  if (!has_exact_members(object, {"demonstration", "mrr_api_base", "mrr_resolve", "service_origin", "service_resolve",
                                  "ca_bundle", "service_key", "mrr_api_key", "mrr_api_secret", "live_feed_port",
                                  "exchange_rate_origin", "exchange_rate_resolve"})) {
    return Err{error_of("file", "members other than the demo server's")};
  }
  const auto flag = object.find("demonstration");
  if (!flag->is_boolean() || !flag->get<bool>()) return Err{error_of("demonstration", "not true")};

  DemoSettings settings;
  // Pairs a member's name with where its text goes; a null target means the value is checked and
  // then dropped.
  struct Member {
    std::string_view name;
    std::string* into;
  };
  // The credentials are read as texts only so that a wrong type is refused.
  for (const Member& member : {Member{"mrr_api_base", &settings.mrr_api_base},
                               Member{"mrr_resolve", &settings.mrr_resolve},
                               Member{"service_origin", &settings.service_origin},
                               Member{"service_resolve", &settings.service_resolve},
                               Member{"ca_bundle", &settings.ca_bundle}, Member{"service_key", &settings.service_key},
                               Member{"exchange_rate_origin", &settings.exchange_rate_origin},
                               Member{"exchange_rate_resolve", &settings.exchange_rate_resolve},
                               Member{"mrr_api_key", nullptr}, Member{"mrr_api_secret", nullptr}}) {
    const std::string* value = text_member(object, member.name);
    if (value == nullptr) return Err{error_of(member.name, "not a text")};
    if (member.into != nullptr) *member.into = *value;
  }

  const auto port = object.find("live_feed_port");
  // The type test comes first, so -1 and 80.5 are refused before the value is read as unsigned.
  // The range test then stops 0 and 65536, which keeps the cast to 16 bits below from losing
  // anything.
  if (!port->is_number_unsigned() || port->get<std::uint64_t>() < 1 || port->get<std::uint64_t>() > 65535) {
    return Err{error_of("live_feed_port", "not a port number")};
  }
  settings.live_feed_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());

  // Each address is replaced by its normalised form before the resolve entries are compared,
  // because the expected entry is built from that form.
  auto base = normalize_mrr_api_base(settings.mrr_api_base);
  if (!base) return Err{error_of("mrr_api_base", "invalid address")};
  settings.mrr_api_base = std::move(*base);
  auto origin = normalize_https_origin(settings.service_origin);
  if (!origin) return Err{error_of("service_origin", "invalid address")};
  settings.service_origin = std::move(*origin);
  auto rates = normalize_https_origin(settings.exchange_rate_origin);
  if (!rates) return Err{error_of("exchange_rate_origin", "invalid address")};
  settings.exchange_rate_origin = std::move(*rates);
  if (!is_resolve_entry_for(settings.mrr_resolve, settings.mrr_api_base)) {
    return Err{error_of("mrr_resolve", "not a loopback entry for mrr_api_base")};
  }
  if (!is_resolve_entry_for(settings.service_resolve, settings.service_origin)) {
    return Err{error_of("service_resolve", "not a loopback entry for service_origin")};
  }
  if (!is_resolve_entry_for(settings.exchange_rate_resolve, settings.exchange_rate_origin)) {
    return Err{error_of("exchange_rate_resolve", "not a loopback entry for exchange_rate_origin")};
  }
  // The empty test has to come first, as front() on an empty string is undefined.
  if (settings.ca_bundle.empty() || settings.ca_bundle.front() != '/') {
    return Err{error_of("ca_bundle", "not an absolute path")};
  }
  if (settings.service_key.empty()) return Err{error_of("service_key", "empty")};
  return settings;
}

Result<DemoSettings, std::string> load_demo_settings(const std::string& path) {
  const auto as_file = [](const SettingsError& error) { return settings_member_error(error, "file"); };
  BW_TRY_AS(as_file, auto bytes, read_trusted_settings_file(path, kMaxDemoSettingsBytes, "file"));
  // A read that succeeds without a value means there is no file, which is reported apart from the
  // reader's own errors.
  if (!bytes.has_value()) return Err{error_of("file", "missing")};
  return parse_demo_settings(*bytes);
}

Result<EndpointResolve, std::string> apply_demo_settings(const DemoSettings& demo, std::string_view build_service_key,
                                                         ClientSettings& settings) {
  // The key comparison and the bundle read both come before the first write to `settings`, so an
  // error return leaves the caller's settings unchanged. Keep new checks above the assignments.
  if (demo.service_key != build_service_key) {
    return Err{error_of("service_key", "not the key this build trusts")};
  }
  const auto as_bundle = [](const SettingsError& error) { return settings_member_error(error, "ca_bundle"); };
  BW_TRY_AS(as_bundle, auto bundle, read_trusted_settings_file(demo.ca_bundle, kMaxCaBundleBytes, "ca_bundle"));
  // An absent bundle and an empty one get the same error, so the demonstration never goes on with
  // no roots of its own.
  if (!bundle.has_value() || bundle->empty()) return Err{error_of("ca_bundle", "Unreadable")};
  settings.mrr_api_base = demo.mrr_api_base;
  // The fake marketplace serves its public pages beside its API, and its
  // live feed listens on loopback: a demonstration never reaches the real
  // marketplace.
  settings.mrr_web_origin = origin_of(demo.mrr_api_base);
  settings.public_socket_host = "localhost";
  settings.public_socket_port = demo.live_feed_port;
  settings.service_origin = demo.service_origin;
  // The display estimates come from the demo's fixed rates, on loopback too.
  settings.exchange_rate_origin = demo.exchange_rate_origin;
  settings.ca_bundle = demo.ca_bundle;
  // The PEM text is stored beside the path, because the HTTP agents are configured from the text
  // and do not read the path.
  settings.ca_bundle_pem = std::move(*bundle);
  EndpointResolve resolve;
  resolve.mrr.push_back(demo.mrr_resolve);
  resolve.service.push_back(demo.service_resolve);
  resolve.rates.push_back(demo.exchange_rate_resolve);
  return resolve;
}

}  // namespace bw
