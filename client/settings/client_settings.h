#pragma once
// The network addresses the client talks to, as one record with built-in
// defaults that a settings file may override member by member. Every address
// is checked and normalised when the settings are read, so a mistyped address
// is refused at start-up rather than failing each call later as if the
// network were down.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.h"

namespace bw {

struct ClientSettings {
  // The maker's pricing and control service: "https://host[:port]", no
  // trailing slash, so that endpoint addresses built from it compare exactly.
  std::string service_origin;
  // The marketplace API base: "https://host[:port]" + a path ending "/api/v2".
  std::string mrr_api_base;
  // The marketplace's public web site: "https://host[:port]".
  std::string mrr_web_origin;
  // The live feed's host name (a DNS name only; it goes into the TLS server
  // name and the Host header) and its TLS port.
  std::string public_socket_host;
  std::uint16_t public_socket_port = 443;
  // The public exchange-rate service: "https://host[:port]".
  std::string exchange_rate_origin;
  // The product's download page on the maker's website: "https://host[:port]/brackenway".
  std::string download_page;
  // A PEM bundle of trusted root certificates; none means the system's CA bundle.
  std::optional<std::string> ca_bundle;
  // The bundle's bytes as load_client_settings read and checked them, so the
  // agent trusts exactly what was checked; empty for settings only parsed.
  std::string ca_bundle_pem;
};

// The built-in values. The maker's service and website have no public
// address in this build, so their names are under the reserved ".invalid"
// domain and never resolve; a settings file supplies the real ones.
inline constexpr std::string_view kDefaultServiceOrigin = "https://service.velmorant.invalid";
inline constexpr std::string_view kDefaultMrrApiBase = "https://www.miningrigrentals.com/api/v2";
inline constexpr std::string_view kDefaultMrrWebOrigin = "https://www.miningrigrentals.com";
inline constexpr std::string_view kDefaultPublicSocketHost = "www.miningrigrentals.com";
inline constexpr std::uint16_t kDefaultPublicSocketPort = 443;
inline constexpr std::string_view kDefaultExchangeRateOrigin = "https://api.coinbase.com";
inline constexpr std::string_view kDefaultDownloadPage = "https://www.velmorant.invalid/brackenway";
inline constexpr std::string_view kDownloadPagePath = "/brackenway";
inline constexpr std::string_view kMrrApiSuffix = "/api/v2";

ClientSettings default_client_settings();

enum class SettingsErrorKind : std::uint8_t {
  Unreadable = 1,      // the settings file exists but could not be read
  TooLarge = 2,        // the settings file is over its size limit
  Malformed = 3,       // not one strict JSON object
  UnknownMember = 4,   // a member this version does not know
  WrongType = 5,       // a member of the wrong JSON type
  InvalidAddress = 6,  // an address that breaks its rules
  InvalidValue = 7,    // any other value out of its range (port, bundle path)
  // The settings file or the CA bundle decide where traffic goes and whom it
  // trusts, so one that someone else could have changed is refused:
  SymbolicLink = 8,      // the name is a symbolic link
  WritableByOthers = 9,  // group or others may write to it
  ForeignOwner = 10,     // owned by neither this user nor root
  // The same for a folder on the way to the file (symbolic links followed):
  FolderWritableByOthers = 11,  // group or others may write to it, and it is not root's and sticky
  FolderForeignOwner = 12,      // owned by neither this user nor root
};

struct SettingsError {
  SettingsErrorKind kind = SettingsErrorKind::Malformed;
  // The member at fault; empty for failures of the settings file itself,
  // "ca_bundle" for those of the bundle file.
  std::string member;
};

// "Unreadable", "TooLarge", ... ; the name of `kind`.
std::string_view settings_error_kind_name(SettingsErrorKind kind);
// One line for the owner, e.g. "settings: service_origin: invalid address".
std::string settings_error_text(const SettingsError& error);

using SettingsResult = Result<ClientSettings, SettingsError>;

// The settings document: a strict JSON object whose members are all optional
// and named as the record's members; an absent member keeps its default, an
// unknown one is refused. A `ca_bundle` that is not absolute is kept as
// given (the file reader resolves it against the settings' folder).
SettingsResult parse_client_settings(std::string_view text);

// ---- Address checks (exposed for the callers that take addresses) ----

// "https://host[:port]" with an optional single trailing "/", no user
// information, path, query or fragment. Scheme and host are lower-cased,
// the port written without leading zeros and dropped when it is 443, the
// trailing slash removed. Nothing when the text breaks a rule.
std::optional<std::string> normalize_https_origin(std::string_view text);

// An origin followed by a path that ends in "/api/v2" (one trailing "/"
// tolerated and removed). The path holds only letters, digits and "-._~/",
// and no empty, "." or ".." segment.
std::optional<std::string> normalize_mrr_api_base(std::string_view text);

// An origin followed by exactly the path "/brackenway".
std::optional<std::string> normalize_download_page(std::string_view text);

// A DNS host name: 1 to 253 bytes of dot-separated labels of 1 to 63 letters,
// digits and hyphens, no label beginning or ending with a hyphen. Returned
// lower-cased.
std::optional<std::string> normalize_host_name(std::string_view text);

}  // namespace bw
