/*
 * Reads, validates, writes and upgrades the profile document. Parsing settles structure and types
 * alone; the schema version, the identity, the update history and the journal heads are judged by
 * the validate functions, which a caller runs on the parsed result. Serializing runs that
 * validation itself before it writes. Version 1 goes through the same reader and checks for the
 * shared members, and the upgrade carries those into a current document.
 */
#include "profile/documents/profile_document.h"

#include <array>
#include <utility>

#include "core/json/strict_json.h"
#include "profile/documents/update_history_json.h"
#include "profile/documents/update_history_rules.h"
#include "profile/economics/economics_records.h"

namespace bw {
namespace {

// Both versions share the first five members; version 2 adds two.
constexpr std::array<MemberRule, 7> kDocumentRules{{
    {"schema_version"},
    {"identity"},
    {"automatic_updates"},
    {"updates"},
    {"provider_price_journal_head", true},
    {"economics_journal_head", true},
    {"presentation"},
}};
// These must stay the same five members in the same order as in the list above, since
// read_common_members addresses them by position for both versions. A version 1 text that holds
// "presentation" is refused as having an undeclared name.
constexpr std::array<MemberRule, 5> kDocumentV1Rules{{
    {"schema_version"},
    {"identity"},
    {"automatic_updates"},
    {"updates"},
    {"provider_price_journal_head", true},
}};
constexpr std::array<MemberRule, 2> kIdentityRules{{{"installation_id"}, {"public_key_b64"}}};

// Takes the two texts as they are; whether they form a usable identity shows when validate_common
// loads the verifier.
DocumentReadResult<IdentityBinding> read_identity_binding(const Json& value) {
  const auto members = read_object_members(value, kIdentityRules);
  if (!members) return document_refusal();
  IdentityBinding identity;
  if (!take_text((*members)[0], identity.installation_id) || !take_text((*members)[1], identity.public_key_b64)) {
    return document_refusal();
  }
  return identity;
}

// The five members both versions hold, from the members in rule order.
template <class Record>
DocumentReadResult<Record> read_common_members(const std::vector<const Json*>& members) {
  Record record;
  // The version is read as a plain number and not compared here. A wrong one therefore parses and
  // is reported later as Unsupported, not as a malformed document.
  auto version = read_u32(members[0]);
  auto automatic_updates = read_bool(members[2]);
  if (!version || !automatic_updates) return document_refusal();
  BW_TRY(auto identity, read_identity_binding(*members[1]));
  BW_TRY(auto updates, read_update_history(*members[3]));
  // The price head is optional, so its pointer may be null and is passed on undereferenced, unlike
  // the required members above.
  BW_TRY(auto price_head, read_price_journal_head(members[4]));
  record.schema_version = *version;
  record.identity = std::move(identity);
  record.automatic_updates = *automatic_updates;
  record.updates = std::move(updates);
  record.provider_price_journal_head = std::move(price_head);
  return record;
}

// Joins two failures, text that does not parse and members that do not fit, into one empty result.
// The returned pointers refer into `tree`, so the caller has to keep it alive while reading them.
template <std::size_t N>
std::optional<std::vector<const Json*>> document_members(const std::optional<Json>& tree,
                                                         const std::array<MemberRule, N>& rules) {
  if (!tree) return std::nullopt;
  return read_object_members(*tree, rules);
}

// The four checks both versions share, after the schema version.
ProfileStatus validate_common(const IdentityBinding& identity, const UpdateHistory& updates,
                              const std::optional<JournalHead>& price_head,
                              const std::optional<EconomicsJournalHead>& economics_head) {
  // The identity comes first because both journal heads are verified with the verifier it yields;
  // if it does not load, nothing else is checked.
  BW_TRY(auto verifier, load_installation_verifier(identity));
  BW_TRY_STATUS(verify_update_history(updates));
  if (price_head) {
    BW_TRY_STATUS(verify_price_journal_head(*price_head, verifier));
  }
  // An absent head is valid, so a document without journals passes with its identity and update
  // history alone.
  if (economics_head) {
    BW_TRY_STATUS(economics::verify_economics_head(*economics_head, verifier));
  }
  return Ok<ProfileError>();
}

}  // namespace

DocumentReadResult<std::optional<JournalHead>> read_price_journal_head(const Json* value) {
  // A missing member and an explicit null both mean that there is no head, which is a success and
  // not a refusal.
  if (value == nullptr || value->is_null()) return std::optional<JournalHead>{};
  // The head's own reader also takes the positional form; a document holds
  // only the object.
  if (!value->is_object()) return document_refusal();
  auto head = read_journal_head(*value);
  if (!head) return document_refusal();
  return std::optional<JournalHead>{std::move(*head)};
}

DocumentReadResult<std::optional<EconomicsJournalHead>> read_economics_journal_head(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<EconomicsJournalHead>{};
  // Like the price head, this one is accepted as an object and in no other JSON form.
  if (!value->is_object()) return document_refusal();
  auto head = economics::read_economics_head(*value);
  if (!head) return document_refusal();
  return std::optional<EconomicsJournalHead>{std::move(*head)};
}

DocumentReadResult<Document> parse_profile_document(std::string_view text) {
  const auto tree = parse_strict_json(text);
  const auto members = document_members(tree, kDocumentRules);
  if (!members) return document_refusal();
  // Copies the first five pointers, not the JSON behind them. The range is within bounds because
  // the member list has one entry for each of the seven rules.
  const std::vector<const Json*> common(members->begin(), members->begin() + 5);
  BW_TRY(auto document, read_common_members<Document>(common));
  // Positions 5 and 6 follow the shared five: the economics head may be null, while the required
  // presentation can be dereferenced.
  BW_TRY(auto economics_head, read_economics_journal_head((*members)[5]));
  BW_TRY(auto presentation, read_presentation_settings(*(*members)[6]));
  document.economics_journal_head = std::move(economics_head);
  document.presentation = presentation;
  return document;
}

DocumentReadResult<DocumentV1> parse_profile_document_v1(std::string_view text) {
  const auto tree = parse_strict_json(text);
  const auto members = document_members(tree, kDocumentV1Rules);
  if (!members) return document_refusal();
  return read_common_members<DocumentV1>(*members);
}

void write_identity_binding(CompactWriter& out, std::string_view name, const IdentityBinding& identity) {
  out.key(name).begin_object();
  out.key("installation_id").text(identity.installation_id);
  out.key("public_key_b64").text(identity.public_key_b64);
  out.end_object();
}

// With no return value to carry an error, a head that cannot be written marks the writer as
// failed.
void write_economics_head_json(CompactWriter& out, const EconomicsJournalHead& head) {
  auto text = economics::economics_head_compact_json(head);
  if (!text) {
    out.fail();
    return;
  }
  out.raw_value(*text);
}

ProfileStatus validate_profile_document(const Document& document) {
  // The version is tested before everything else, so a document of another version is reported as
  // Unsupported even if its other parts would fail too.
  if (document.schema_version != kProfileDocumentVersion) return profile_error(ProfileErrorKind::Unsupported);
  return validate_common(document.identity, document.updates, document.provider_price_journal_head,
                         document.economics_journal_head);
}

ProfileStatus validate_profile_document_v1(const DocumentV1& document) {
  if (document.schema_version != kProfileDocumentVersion1) return profile_error(ProfileErrorKind::Unsupported);
  // Version 1 has no economics head, so none is passed and that check is skipped.
  return validate_common(document.identity, document.updates, document.provider_price_journal_head, std::nullopt);
}

ProfileResult<std::string> serialize_profile_document(const Document& document) {
  // Validation precedes the first write, so an invalid document returns its own error and produces
  // no text.
  BW_TRY_STATUS(validate_profile_document(document));
  CompactWriter out;
  out.begin_object();
  out.key("schema_version").u64(document.schema_version);
  write_identity_binding(out, "identity", document.identity);
  out.key("automatic_updates").boolean(document.automatic_updates);
  write_update_history(out, document.updates);
  // This key is written in every case, with null for no head, whereas the economics key below is
  // left out. The reader treats both forms as none, so either survives a round trip.
  out.key("provider_price_journal_head");
  if (document.provider_price_journal_head) {
    BW_TRY(auto head, write_journal_head_json(*document.provider_price_journal_head));
    out.raw_value(head);
  } else {
    out.null();
  }
  if (document.economics_journal_head) {
    out.key("economics_journal_head");
    write_economics_head_json(out, *document.economics_journal_head);
  }
  write_presentation_settings(out, document.presentation);
  out.end_object();
  auto text = out.take_plain();
  // The size is known only once the text is complete. A text of exactly kMaxProfileDocumentBytes
  // is accepted, and one byte more is Corrupt.
  if (!text || text->size() > kMaxProfileDocumentBytes) return profile_error(ProfileErrorKind::Corrupt);
  return std::move(*text);
}

// Sets the identity alone; everything else keeps the defaults of Document.
Document new_profile_document(IdentityBinding identity) {
  Document document;
  document.identity = std::move(identity);
  return document;
}

// Copies the shared members except the schema version, which keeps the default of Document;
// carrying over the old number would mark the result as the earlier form. The economics head and
// the presentation also stay at their defaults, as version 1 has no source for them. Nothing is
// validated here.
Document upgrade_profile_document(const DocumentV1& document) {
  Document upgraded;
  upgraded.identity = document.identity;
  upgraded.automatic_updates = document.automatic_updates;
  upgraded.updates = document.updates;
  upgraded.provider_price_journal_head = document.provider_price_journal_head;
  return upgraded;
}

}  // namespace bw
