/*
 * Maps the update enumerations to their wire texts and back, and parses and orders version texts
 * without converting a number to an integer. The three text switches are the one source of
 * spellings: the parse functions and is_known go through them. parse_update_version is where the
 * grammar is enforced, and the comparison functions rely on it, because ordering digit texts by
 * length is right only when no leading zeros exist. Nothing here keeps state between calls.
 */
#include "client/update/update_version.h"
#include "core/util/ascii.h"

#include <algorithm>

namespace bw {

std::string_view update_target_text(UpdateTarget target) {
  switch (target) {
    case UpdateTarget::WindowsX86:
      return "windows-x86";
    case UpdateTarget::WindowsX86_64:
      return "windows-x86_64";
    case UpdateTarget::LinuxX86_64:
      return "linux-x86_64";
  }
  return {};
}

std::string_view update_channel_text(UpdateChannel channel) {
  switch (channel) {
    case UpdateChannel::Stable:
      return "stable";
    case UpdateChannel::Preview:
      return "preview";
  }
  return {};
}

std::string_view update_audience_text(UpdateAudience audience) {
  switch (audience) {
    case UpdateAudience::Public:
      return "public";
    case UpdateAudience::Owner:
      return "owner";
  }
  return {};
}

// Tries the listed values against their own wire text, so the match is exact and case-sensitive. A
// new enumerator needs an entry in this list as well as a case in the switch, or its text is not
// recognised.
std::optional<UpdateTarget> parse_update_target(std::string_view text) {
  for (UpdateTarget t : {UpdateTarget::WindowsX86, UpdateTarget::WindowsX86_64,
                         UpdateTarget::LinuxX86_64}) {
    if (text == update_target_text(t)) return t;
  }
  return std::nullopt;
}

std::optional<UpdateChannel> parse_update_channel(std::string_view text) {
  for (UpdateChannel c : {UpdateChannel::Stable, UpdateChannel::Preview}) {
    if (text == update_channel_text(c)) return c;
  }
  return std::nullopt;
}

std::optional<UpdateAudience> parse_update_audience(std::string_view text) {
  for (UpdateAudience a : {UpdateAudience::Public, UpdateAudience::Owner}) {
    if (text == update_audience_text(a)) return a;
  }
  return std::nullopt;
}

// An enumerator without a case in the text switch counts as unknown here, since the empty text is
// the only sign used.
bool is_known(UpdateTarget target) { return !update_target_text(target).empty(); }
bool is_known(UpdateChannel channel) { return !update_channel_text(channel).empty(); }
bool is_known(UpdateAudience audience) { return !update_audience_text(audience).empty(); }

namespace {

// Non-empty digits without a leading zero, unless the single digit 0.
bool is_numeric_component(std::string_view text) {
  if (text.empty() || !all_ascii_digits(text)) return false;
  // "0" and "10" pass, "00" and "01" do not. If "01" were let through, compare_digit_texts would
  // rank it above "9" for being longer.
  return text.size() == 1 || text[0] != '0';
}

bool is_prerelease_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c) && !is_ascii_alpha(c) && c != '-') return false;
  }
  // An identifier of digits only is a number and must be written as one.
  if (all_ascii_digits(text)) return text.size() == 1 || text[0] != '0';
  // With a letter or '-' in it a leading zero is fine: "01a" passes, "01" does not.
  return true;
}

// Cuts `text` at every `separator`; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // The pieces are views into `text`, so they are valid only while the caller's buffer lives.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    // After a trailing separator `start` equals the text's size, which find and substr both
    // accept: "1.2." yields "1", "2" and an empty piece, which the component check then refuses.
    start = at + 1;
  }
}

// Digit texts compare as the numbers they write, without converting them:
// the longer is greater, equal lengths compare byte by byte.
std::strong_ordering compare_digit_texts(std::string_view a, std::string_view b) {
  // "10" against "9" is decided here, 2 digits to 1; a byte comparison alone would put "10" first.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// A numeric identifier ranks below one with letters or '-', so "99" < "a". Two numbers compare by
// value ("2" < "11"), while mixed texts go byte by byte, which puts "rc11" below "rc2".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  bool a_numeric = all_ascii_digits(a);
  bool b_numeric = all_ascii_digits(b);
  if (a_numeric && b_numeric) return compare_digit_texts(a, b);
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less
                                               : std::strong_ordering::greater;
  // Byte by byte over the common length, the shorter lower on a tie.
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<UpdateVersion> parse_update_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxUpdateVersionLength) return std::nullopt;
  for (char c : text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and never
    // reach 0x80.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  // Only the first '-' separates the parts: "1.2.3-rc-1.4" gives the core "1.2.3" and the
  // identifiers "rc-1" and "4". Without a dash, substr takes the whole text as the core.
  std::size_t dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  std::vector<std::string_view> identifiers;
  // "1.2.3-" gives one empty identifier, refused below, so an empty prerelease list in the result
  // always means that there was no dash.
  if (dash != std::string_view::npos) identifiers = split(text.substr(dash + 1), '.');
  std::vector<std::string_view> components = split(core, '.');
  if (components.size() != 3) return std::nullopt;
  for (std::string_view component : components) {
    if (!is_numeric_component(component)) return std::nullopt;
  }
  for (std::string_view identifier : identifiers) {
    if (!is_prerelease_identifier(identifier)) return std::nullopt;
  }
  UpdateVersion version;
  version.major = components[0];
  version.minor = components[1];
  version.patch = components[2];
  version.prerelease.reserve(identifiers.size());
  for (std::string_view identifier : identifiers) version.prerelease.emplace_back(identifier);
  return version;
}

std::strong_ordering compare_update_versions(const UpdateVersion& a, const UpdateVersion& b) {
  if (auto c = compare_digit_texts(a.major, b.major); c != 0) return c;
  if (auto c = compare_digit_texts(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_digit_texts(a.patch, b.patch); c != 0) return c;
  // A release is greater than any of its pre-releases.
  if (a.has_prerelease() != b.has_prerelease()) {
    return a.has_prerelease() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // The common identifiers are equal, so the longer list wins: 1.0.0-rc < 1.0.0-rc.1. The release
  // case has to be settled before this point, since an empty list would come out lowest here.
  return a.prerelease.size() <=> b.prerelease.size();
}

// Comparing texts agrees with compare_update_versions for parsed versions, because each number has
// just one accepted spelling.
bool update_versions_equal(const UpdateVersion& a, const UpdateVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
         a.prerelease == b.prerelease;
}

}  // namespace bw
