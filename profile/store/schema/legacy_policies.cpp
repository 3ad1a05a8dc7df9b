/*
 * Switches off automatic pricing in rig_policies in two passes: read_legacy_rig_policies checks
 * the rows and builds the whole plan in memory, then disable_legacy_auto_pricing writes it row by
 * row. Each document goes through the JSON parser first and is then cut into members by a plain
 * text scan, so values other than auto_enabled are written back as they were stored. The plan
 * carries the revision that was read, and the update matches on it to detect a change in between.
 */
#include "profile/store/schema/legacy_policies.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "core/json/json.h"
#include "core/json/strict_json.h"

namespace bw {
namespace {

constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON string that starts at `at` (its opening quote).
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character, so the \" inside "a\"b" does not end the string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at `at`: the first ',' or '}' outside
// strings and nested containers.
std::size_t value_end(std::string_view text, std::size_t at) {
  // Both bracket kinds share one counter, which is enough because the parser has already proved
  // that they pair up. For [1,2],"b" the comma inside is passed at depth 1 and the one after ]
  // ends the value.
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (i == std::string_view::npos) return i;
      // string_end points past the closing quote; stepping back lets the loop's own increment land
      // there.
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string trim_right(std::string_view text) {
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// nlohmann checks the grammar; no library hands back a member's raw text,
// so the members of the already valid object are then cut out by hand.
std::optional<std::vector<RawMember>> parse_raw_object(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_json_space(text[at])) ++at;
  if (at == text.size() || text[at] != '{') return std::nullopt;
  // Must come before the scan, which does no grammar checks of its own: it would step over stray
  // commas, for example.
  auto tree = parse_bounded_json(text);
  if (!tree || !tree->is_object()) return std::nullopt;

  std::vector<RawMember> members;
  std::set<std::string> names;
  ++at;
  for (;;) {
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '}') break;
    if (text[at] == ',') {
      ++at;
      continue;
    }
    const std::size_t name_end = string_end(text, at);
    if (name_end == std::string_view::npos) return std::nullopt;
    auto name = parse_bounded_json(text.substr(at, name_end - at));
    if (!name || !name->is_string()) return std::nullopt;
    // In valid JSON only whitespace can stand between a name and its colon, so the first colon
    // found is the right one.
    at = text.find(':', name_end);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
    while (at < text.size() && is_json_space(text[at])) ++at;
    const std::size_t end = value_end(text, at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string decoded = name->get<std::string>();
    if (!names.insert(decoded).second) return std::nullopt;  // duplicate policy field
    members.push_back({std::move(decoded), trim_right(text.substr(at, end - at))});
    at = end;
  }
  return members;
}

ProfileResult<std::vector<LegacyPolicyDisable>> read_legacy_rig_policies(SqliteConnection& connection) {
  // A store without the table has no such policies; whether its schema is
  // ours is the schema check's question, not this guard's.
  BW_TRY(auto present, connection.statement(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='rig_policies')"));
  BW_TRY_STATUS(present.step_row());
  BW_TRY(auto exists, present.flag_column(0));
  if (!exists) return std::vector<LegacyPolicyDisable>{};

  BW_TRY(auto use, connection.statement(
      "SELECT rig_id,currency,revision,length(CAST(document AS BLOB)),document FROM rig_policies "
      "ORDER BY rig_id,currency"));
  std::vector<LegacyPolicyDisable> plan;
  std::size_t rows = 0;
  std::uint64_t total = 0;
  for (;;) {
    BW_TRY(auto row, use.step());
    if (!row) break;
    BW_TRY(auto length, use.count_column(3));
    ++rows;
    // Clamping each length to one past the limit keeps the sum from wrapping, while a single
    // oversized row still exceeds the total.
    total += std::min<std::uint64_t>(length, kMaxLegacyPolicyTotalBytes + 1);
    // Tested before the document is fetched, so an oversized text is never parsed. The length is
    // in bytes, because the query casts the document to a blob.
    if (rows > kMaxLegacyPolicies || length < 1 || length > kMaxLegacyPolicyBytes ||
        total > kMaxLegacyPolicyTotalBytes) {
      return profile_error(ProfileErrorKind::Corrupt);
    }
    BW_TRY(auto document, use.text_column(4));
    auto members = parse_raw_object(document);
    if (!members) return profile_error(ProfileErrorKind::Corrupt);
    auto enabled = std::find_if(members->begin(), members->end(),
                                [](const RawMember& member) { return member.name == "auto_enabled"; });
    if (enabled == members->end()) return profile_error(ProfileErrorKind::Corrupt);
    // Rows already switched off get no plan entry, and their revision is not looked at.
    if (enabled->raw_value == "false") continue;
    if (enabled->raw_value != "true") return profile_error(ProfileErrorKind::Corrupt);

    BW_TRY(auto revision, use.int64_column(2));
    if (revision < 0) return profile_error(ProfileErrorKind::Corrupt);
    // The plan stores revision + 1, which would overflow for this value.
    if (revision == std::numeric_limits<std::int64_t>::max()) return profile_error(ProfileErrorKind::Overflow);
    // Set before the sort, which moves members around and would leave this iterator on a different
    // one.
    enabled->raw_value = "false";
    std::sort(members->begin(), members->end(),
              [](const RawMember& a, const RawMember& b) { return a.name < b.name; });
    // Rebuilds the object compactly in name order with raw values untouched: {"b": 1.50,
    // "auto_enabled": true} becomes {"auto_enabled":false,"b":1.50}, where a reparsed number could
    // lose its trailing zero.
    std::string rewritten = "{";
    for (std::size_t i = 0; i < members->size(); ++i) {
      if (i > 0) rewritten += ',';
      rewritten += Json((*members)[i].name).dump(-1, ' ', false, Json::error_handler_t::replace);
      rewritten += ':';
      rewritten += (*members)[i].raw_value;
    }
    rewritten += '}';
    BW_TRY(auto rig_id, use.text_column(0));
    BW_TRY(auto currency, use.text_column(1));
    plan.push_back({std::move(rig_id), std::move(currency), revision, revision + 1, std::move(rewritten)});
  }
  return plan;
}

ProfileStatus disable_legacy_auto_pricing(SqliteConnection& connection, std::int64_t updated_at) {
  // The plan is complete before the first update, so a corrupt row anywhere stops the call with
  // nothing written.
  BW_TRY(auto plan, read_legacy_rig_policies(connection));
  for (const auto& entry : plan) {
    BW_TRY(auto use, connection.statement(
        "UPDATE rig_policies SET revision=?1,document=?2,updated_at=?3 WHERE rig_id=?4 AND currency=?5 AND "
        "revision=?6"));
    BW_TRY_STATUS(use.bind_all(entry.next_revision, std::string_view(entry.document), updated_at,
                                std::string_view(entry.rig_id), std::string_view(entry.currency), entry.revision));
    BW_TRY_STATUS(use.run());
    // Zero changed rows means that the row is gone or its revision moved on. Updates already made
    // by this loop are not undone here, so the caller has to roll back its transaction.
    if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
