/*
 * Turns the settings' JSON text into a checked record, starting from the built-in defaults and
 * replacing them member by member. Address members are driven by a table that pairs a name with a
 * field and a check; the port and the bundle path are handled separately. The checks that take a
 * full address share split_https_address, which rebuilds the origin and leaves the path for its
 * caller to judge. The first fault ends the parse with an error naming the member, which
 * settings_error_text words for the owner. No file is read here and no state is kept between
 * calls.
 */
#include "client/settings/client_settings.h"

#include <array>
#include <charconv>
#include <utility>

#include "core/json/json.h"
#include "core/json/strict_json.h"
#include "core/util/ascii.h"

namespace bw {
namespace {

// `prefix` must already be lower case, since only `text` is folded before comparing.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Splits "https://authority[path]" into the normalised origin and the raw
// path (empty or beginning with '/'). Refuses user information, a query, a
// fragment, and a host or port that breaks its rules.
struct SplitAddress {
  std::string origin;
  // A view into the text that was split, so that text must outlive this record; `origin` is a copy
  // of its own.
  std::string_view path;
};

std::optional<SplitAddress> split_https_address(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!starts_with_ignoring_case(text, kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  // Searched before the split, so neither the authority nor the path can hold these characters.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // Only the authority is searched: an "@" after the first slash is left to the caller's path
  // check.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string port_text;
  // The first colon splits host from port. In "host:80:90" the digits become "80:90", which the
  // full-length test below refuses; a bracketed IPv6 address fails as well.
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first non-digit without an error, so "80a" reads as 80; comparing
    // `end` is what refuses it.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (port == 0 || port > 65'535) return std::nullopt;
    // Writing the number back drops leading zeros: ":08080" becomes ":8080", and ":0443"
    // disappears as the default port.
    if (port != 443) port_text = ":" + std::to_string(port);
  }
  auto normal_host = normalize_host_name(host);
  if (!normal_host) return std::nullopt;
  return SplitAddress{std::string(kScheme) + *normal_host + port_text, path};
}

// Letters, digits and "-._~" in segments separated by single slashes, no
// "." or ".." segment. `path` begins with '/'.
bool is_plain_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  // `<=` lets a trailing slash produce one last empty segment, which is refused. For "/a/" the
  // size is 3 and the second round starts at 3; for "/a" the next start is 3, past the size of 2,
  // and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
    start = end + 1;
  }
  return true;
}

// Removes one slash at most, so "/api/v2//" keeps an empty last segment and is_plain_path refuses
// it.
std::string_view without_one_trailing_slash(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

SettingsError error(SettingsErrorKind kind, std::string_view member) {
  return SettingsError{kind, std::string(member)};
}

using AddressCheck = std::optional<std::string> (*)(std::string_view);

// One row per address setting: its JSON name, the field it fills, and the check whose normalised
// result is stored. A new address setting needs a row here as well as a field and a default, or
// its name is refused as unknown.
struct AddressMember {
  std::string_view name;
  std::string ClientSettings::*field;
  AddressCheck check;
};

std::optional<std::string> check_host_member(std::string_view text) {
  return normalize_host_name(text);
}

const std::array<AddressMember, 6> kAddressMembers{{
    {"service_origin", &ClientSettings::service_origin, &normalize_https_origin},
    {"mrr_api_base", &ClientSettings::mrr_api_base, &normalize_mrr_api_base},
    {"mrr_web_origin", &ClientSettings::mrr_web_origin, &normalize_https_origin},
    {"public_socket_host", &ClientSettings::public_socket_host, &check_host_member},
    {"exchange_rate_origin", &ClientSettings::exchange_rate_origin, &normalize_https_origin},
    {"download_page", &ClientSettings::download_page, &normalize_download_page},
}};

// Applied to the raw text before its check runs, so overlong input is refused without being
// parsed.
constexpr std::size_t kMaxAddressBytes = 2'048;
constexpr std::size_t kMaxBundlePathBytes = 4'096;

}  // namespace

// The defaults are copied without passing through the checks, so each constant must be written in
// normalised form already. `ca_bundle` stays unset and `ca_bundle_pem` empty.
ClientSettings default_client_settings() {
  ClientSettings settings;
  settings.service_origin = std::string(kDefaultServiceOrigin);
  settings.mrr_api_base = std::string(kDefaultMrrApiBase);
  settings.mrr_web_origin = std::string(kDefaultMrrWebOrigin);
  settings.public_socket_host = std::string(kDefaultPublicSocketHost);
  settings.public_socket_port = kDefaultPublicSocketPort;
  settings.exchange_rate_origin = std::string(kDefaultExchangeRateOrigin);
  settings.download_page = std::string(kDefaultDownloadPage);
  return settings;
}

std::string_view settings_error_kind_name(SettingsErrorKind kind) {
  switch (kind) {
    case SettingsErrorKind::Unreadable: return "Unreadable";
    case SettingsErrorKind::TooLarge: return "TooLarge";
    case SettingsErrorKind::Malformed: return "Malformed";
    case SettingsErrorKind::UnknownMember: return "UnknownMember";
    case SettingsErrorKind::WrongType: return "WrongType";
    case SettingsErrorKind::InvalidAddress: return "InvalidAddress";
    case SettingsErrorKind::InvalidValue: return "InvalidValue";
    case SettingsErrorKind::SymbolicLink: return "SymbolicLink";
    case SettingsErrorKind::WritableByOthers: return "WritableByOthers";
    case SettingsErrorKind::ForeignOwner: return "ForeignOwner";
    case SettingsErrorKind::FolderWritableByOthers: return "FolderWritableByOthers";
    case SettingsErrorKind::FolderForeignOwner: return "FolderForeignOwner";
  }
  return "Unknown";
}

// Builds "settings: ", then the member if there is one, then a subject for file and folder kinds,
// then the fault. A TooLarge without a member gives "settings: the settings file is too large";
// FolderForeignOwner for "ca_bundle" gives "settings: ca_bundle: a folder on the path of the file
// is owned by another user".
std::string settings_error_text(const SettingsError& error) {
  // File-level kinds name the file: the settings file, or the one a member names.
  const std::string_view file = error.member.empty() ? "the settings file" : "the file";
  std::string_view what = "settings error";
  switch (error.kind) {
    case SettingsErrorKind::Unreadable: what = "cannot be read"; break;
    case SettingsErrorKind::TooLarge: what = "is too large"; break;
    case SettingsErrorKind::SymbolicLink: what = "is a symbolic link"; break;
    case SettingsErrorKind::WritableByOthers: what = "is writable by group or others"; break;
    case SettingsErrorKind::ForeignOwner: what = "is owned by another user"; break;
    case SettingsErrorKind::FolderWritableByOthers: what = "is writable by group or others"; break;
    case SettingsErrorKind::FolderForeignOwner: what = "is owned by another user"; break;
    case SettingsErrorKind::Malformed: what = "the settings file is not one JSON object"; break;
    case SettingsErrorKind::UnknownMember: what = "unknown setting"; break;
    case SettingsErrorKind::WrongType: what = "wrong type of value"; break;
    case SettingsErrorKind::InvalidAddress: what = "invalid address"; break;
    case SettingsErrorKind::InvalidValue: what = "invalid value"; break;
  }
  std::string text = "settings: ";
  if (!error.member.empty()) {
    text += error.member;
    text += ": ";
  }
  // Only these kinds need a subject: the Malformed wording names the file itself, and the others
  // read on from the member name.
  switch (error.kind) {
    case SettingsErrorKind::Unreadable:
    case SettingsErrorKind::TooLarge:
    case SettingsErrorKind::SymbolicLink:
    case SettingsErrorKind::WritableByOthers:
    case SettingsErrorKind::ForeignOwner:
      text += file;
      text += ' ';
      break;
    case SettingsErrorKind::FolderWritableByOthers:
    case SettingsErrorKind::FolderForeignOwner:
      text += "a folder on the path of ";
      text += file;
      text += ' ';
      break;
    default: break;
  }
  text += what;
  return text;
}

std::optional<std::string> normalize_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t label_length = 0;
  // Starting as if after a dot puts the first character under the rules for the start of a label.
  char previous = '.';
  for (char c : text) {
    if (c == '.') {
      // A zero length here means a leading dot or two in a row; the hyphen test covers the label
      // that just ended.
      if (label_length == 0 || previous == '-') return std::nullopt;
      label_length = 0;
    } else {
      if (!is_ascii_alnum(c) && c != '-') return std::nullopt;
      if (c == '-' && label_length == 0) return std::nullopt;
      if (++label_length > 63) return std::nullopt;
    }
    out.push_back(ascii_lower(c));
    previous = c;
  }
  // No dot follows the last label, so its end is tested here. This also refuses a trailing dot, as
  // in "example.com.".
  if (label_length == 0 || previous == '-') return std::nullopt;
  return out;
}

std::optional<std::string> normalize_https_origin(std::string_view text) {
  auto split = split_https_address(text);
  if (!split) return std::nullopt;
  if (!split->path.empty() && split->path != "/") return std::nullopt;
  return std::move(split->origin);
}

std::optional<std::string> normalize_mrr_api_base(std::string_view text) {
  auto split = split_https_address(text);
  if (!split) return std::nullopt;
  // The slash goes first, because both the segment check and the suffix comparison would fail with
  // it in place.
  const std::string_view path = without_one_trailing_slash(split->path);
  if (!is_plain_path(path)) return std::nullopt;
  // The size test must come first: for a shorter path the subtraction would wrap round and substr
  // would throw. The suffix begins with "/", so "/proxy/api/v2" passes and "/xapi/v2" does not.
  if (path.size() < kMrrApiSuffix.size() ||
      path.substr(path.size() - kMrrApiSuffix.size()) != kMrrApiSuffix) {
    return std::nullopt;
  }
  return split->origin + std::string(path);
}

std::optional<std::string> normalize_download_page(std::string_view text) {
  auto split = split_https_address(text);
  // An exact, case-sensitive match, so "/brackenway/" is refused too.
  if (!split || split->path != kDownloadPagePath) return std::nullopt;
  return split->origin + std::string(kDownloadPagePath);
}

// Either every member passes or the caller gets an error; a partly filled record is never handed
// out.
SettingsResult parse_client_settings(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree || !tree->is_object()) return Err{error(SettingsErrorKind::Malformed, "")};

  ClientSettings settings = default_client_settings();
  for (const auto& [name, value] : tree->items()) {
    bool known = false;
    for (const AddressMember& member : kAddressMembers) {
      if (name != member.name) continue;
      known = true;
      // A null is not taken as absent: it is the wrong type like any other non-string.
      if (!value.is_string()) return Err{error(SettingsErrorKind::WrongType, name)};
      const auto& raw = value.get_ref<const std::string&>();
      if (raw.size() > kMaxAddressBytes) return Err{error(SettingsErrorKind::InvalidAddress, name)};
      auto normal = member.check(raw);
      if (!normal) return Err{error(SettingsErrorKind::InvalidAddress, name)};
      settings.*member.field = std::move(*normal);
    }
    if (known) continue;
    if (name == "public_socket_port") {
      if (!value.is_number_integer()) return Err{error(SettingsErrorKind::WrongType, name)};
      // The strict reader keeps integers as u64 or negative i64.
      if (!value.is_number_unsigned()) return Err{error(SettingsErrorKind::InvalidValue, name)};
      const auto port = value.get<std::uint64_t>();
      // Tested at full width before narrowing, since 65979 cast to 16 bits would become 443.
      if (port == 0 || port > 65'535) return Err{error(SettingsErrorKind::InvalidValue, name)};
      settings.public_socket_port = static_cast<std::uint16_t>(port);
    } else if (name == "ca_bundle") {
      if (!value.is_string()) return Err{error(SettingsErrorKind::WrongType, name)};
      const auto& path = value.get_ref<const std::string&>();
      // load_client_settings calls front() on this path, so it must not be empty. The path later
      // reaches system calls as a C string, which a NUL byte would cut short.
      if (path.empty() || path.size() > kMaxBundlePathBytes ||
          path.find('\0') != std::string::npos) {
        return Err{error(SettingsErrorKind::InvalidValue, name)};
      }
      settings.ca_bundle = path;
    } else {
      // Refusing the name keeps a misspelt setting from silently leaving its default in force.
      return Err{error(SettingsErrorKind::UnknownMember, name)};
    }
  }
  return settings;
}

}  // namespace bw
