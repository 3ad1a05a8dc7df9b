#pragma once
// The vocabulary of the update high-water records: release targets, channels
// and audiences, and the version texts (MAJOR.MINOR.PATCH with an optional
// pre-release part, no build part) with their precedence order.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

enum class UpdateTarget : std::uint8_t { WindowsX86, WindowsX86_64, LinuxX86_64 };
enum class UpdateChannel : std::uint8_t { Stable, Preview };
enum class UpdateAudience : std::uint8_t { Public, Owner };

// The wire text of a value ("windows-x86", "stable", "owner" ...); the empty
// text for a value outside the enumeration.
std::string_view update_target_text(UpdateTarget target);
std::string_view update_channel_text(UpdateChannel channel);
std::string_view update_audience_text(UpdateAudience audience);

// The value written exactly as its text; nothing for any other text.
std::optional<UpdateTarget> parse_update_target(std::string_view text);
std::optional<UpdateChannel> parse_update_channel(std::string_view text);
std::optional<UpdateAudience> parse_update_audience(std::string_view text);

// True for the values of each enumeration (a value cast from an integer may
// lie outside them).
bool is_known(UpdateTarget target);
bool is_known(UpdateChannel channel);
bool is_known(UpdateAudience audience);

inline constexpr std::size_t kMaxUpdateVersionLength = 64;

// A parsed version text. Components stay digit texts: they may be longer
// than any machine integer and are compared by length, then bytes.
struct UpdateVersion {
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> prerelease;  // empty without a pre-release part

  bool has_prerelease() const { return !prerelease.empty(); }
};

// The version, or nothing when the text breaks the grammar (1 to 64 ASCII
// bytes, three components without leading zeros, identifiers of letters,
// digits and '-', no '+').
std::optional<UpdateVersion> parse_update_version(std::string_view text);

// Precedence order of semantic versions without build part.
std::strong_ordering compare_update_versions(const UpdateVersion& a, const UpdateVersion& b);
bool update_versions_equal(const UpdateVersion& a, const UpdateVersion& b);

}  // namespace bw
