/*
 * Turns the settings text into either a filled DriverSettings or one sentence saying why not. The
 * file reader only loads bytes and passes them to the parser, which checks member names and types
 * before it converts a value, so the later typed reads rest on those checks. The nested rig has
 * its own parser, whose empty result becomes a refusal of the whole text.
 */
#include "testing/e2e_driver/driver_settings.h"

#include <fstream>
#include <set>
#include <sstream>

#include "core/json/json.h"

namespace bw::e2e {
namespace {

SettingsRead refused(std::string why) { return {std::nullopt, std::move(why)}; }

std::optional<HeldRig> parse_held_rig(const Json& value) {
  static const std::set<std::string> kMembers = {"rig_id",     "grant_id",   "provider_userid",    "generation",
                                                 "proof_id",   "context_id", "observation_digest", "listing"};
  // An equal member count together with every name present leaves no room for an unknown member,
  // so no separate search for strays is needed.
  if (!value.is_object() || value.size() != kMembers.size()) return std::nullopt;
  for (const std::string& name : kMembers) {
    if (!value.contains(name)) return std::nullopt;
    const Json& member = value.at(name);
    // The generation must parse as an unsigned integer: 7 passes, while -7, 7.0 and "7" are
    // refused.
    const bool ok = name == "listing" ? member.is_object() : name == "generation" ? member.is_number_unsigned()
                                                                                 : member.is_string();
    if (!ok) return std::nullopt;
  }
  // The check above only established that this is an object; its contents are judged here.
  auto listing = listing_snapshot_from_value(value.at("listing"));
  if (!listing) return std::nullopt;
  HeldRig rig;
  rig.rig_id = value.at("rig_id").get<std::string>();
  rig.grant_id = value.at("grant_id").get<std::string>();
  rig.provider_userid = value.at("provider_userid").get<std::string>();
  rig.generation = value.at("generation").get<std::uint64_t>();
  rig.proof_id = value.at("proof_id").get<std::string>();
  rig.context_id = value.at("context_id").get<std::string>();
  rig.observation_digest = value.at("observation_digest").get<std::string>();
  rig.listing = std::move(*listing);
  return rig;
}

}  // namespace

SettingsRead parse_driver_settings(std::string_view text) {
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value and is refused below.
  const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return refused("The settings are not one JSON object.");
  static const std::set<std::string> kRequired = {"ca_bundle",   "mrr_api_base",   "mrr_resolve", "key_directory",
                                                  "mrr_api_key", "mrr_api_secret", "first_nonce", "wall_seconds",
                                                  "service_key"};
  static const std::set<std::string> kOptional = {"service_base", "service_resolve", "pacing_clock_file",
                                                  "held_rig"};
  for (const auto& [name, value] : root.items()) {
    if (kRequired.count(name) == 0 && kOptional.count(name) == 0) return refused("Unknown setting " + name + ".");
    if (name == "held_rig") continue;  // read on its own below
    const bool number = name == "first_nonce" || name == "wall_seconds";
    // Zero and positive integers pass; -1 and 5.0 do not, which keeps the unsigned reads further
    // down from wrapping or truncating.
    const bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (number ? !whole : !value.is_string()) return refused("Setting " + name + " has the wrong type.");
  }
  for (const std::string& name : kRequired) {
    if (!root.contains(name)) return refused("Setting " + name + " is missing.");
  }
  // An optional setting left out becomes an empty string, the same as one written as "".
  auto text_of = [&](const char* name) {
    return root.contains(name) ? root.at(name).get<std::string>() : std::string();
  };
  DriverSettings s;
  s.ca_bundle = text_of("ca_bundle");
  s.mrr_api_base = text_of("mrr_api_base");
  s.mrr_resolve = text_of("mrr_resolve");
  s.service_base = text_of("service_base");
  s.service_resolve = text_of("service_resolve");
  s.key_directory = text_of("key_directory");
  s.service_key = text_of("service_key");
  s.pacing_clock_file = text_of("pacing_clock_file");
  s.mrr_api_key = SecretText(text_of("mrr_api_key"));
  s.mrr_api_secret = SecretText(text_of("mrr_api_secret"));
  const std::uint64_t nonce = root.at("first_nonce").get<std::uint64_t>();
  // Checked while still unsigned, so the cast below cannot turn a huge value negative. The upper
  // limit leaves at least half the signed range for later nonces.
  if (nonce == 0 || nonce > static_cast<std::uint64_t>(INT64_MAX / 2)) return refused("Setting first_nonce is out of range.");
  s.first_nonce = static_cast<std::int64_t>(nonce);
  s.wall_seconds = root.at("wall_seconds").get<std::uint64_t>();
  if (root.contains("held_rig")) {
    s.held_rig = parse_held_rig(root.at("held_rig"));
    // Leaving the member out is fine; one that is present but malformed refuses everything.
    if (!s.held_rig) return refused("Setting held_rig is not one held rig.");
  }
  return {std::move(s), {}};
}

SettingsRead read_driver_settings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return refused("The settings file cannot be read.");
  std::ostringstream bytes;
  // An empty file inserts nothing, so the parser gets empty text and refuses it.
  bytes << in.rdbuf();
  return parse_driver_settings(bytes.str());
}

}  // namespace bw::e2e
