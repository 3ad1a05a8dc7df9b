/*
 * Turns the signed journal head into JSON and back. There are two written forms: the value tree,
 * from which the signed form is made, and a compact text in declared order, which goes into the
 * key of the replay memo. Reading checks only the members and their types, so a head that reads
 * must still be verified before it is relied on.
 */
#include "profile/economics/economics_head.h"

#include <utility>

#include "core/json/compact_writer.h"
#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "profile/signed_records/record_signing.h"
#include "profile/signed_records/signed_record_kind.h"

namespace bw::economics {

Json economics_head_to_value(const JournalHead& head) {
  Json value = Json::object();
  value["domain"] = head.domain;
  value["sequence"] = head.sequence;
  value["event_sha256"] = head.event_sha256;
  value["signature"] = head.signature;
  return value;
}

const SignedRecordKind<JournalHead>& economics_head_kind() {
  static constexpr auto kind =
      SignedRecordKind<JournalHead>::tree<&economics_head_to_value>(&JournalHead::signature);
  return kind;
}

// Writes the members in a fixed order by hand, so the order of these calls is part of the result.
std::optional<std::string> economics_head_compact_json(const JournalHead& head) {
  CompactWriter w;
  w.begin_object()
      .key("domain").text(head.domain)
      .key("sequence").u64(head.sequence)
      .key("event_sha256").text(head.event_sha256)
      .key("signature").text(head.signature)
      .end_object();
  return w.take_plain();
}

Result<JournalHead, std::string> read_economics_head(const Json& value) {
  using Failure = Err<std::string>;
  // With exactly these four names present, a null from the lookups below can only mean a member of
  // the wrong type.
  if (!has_exact_members(value, {"domain", "sequence", "event_sha256", "signature"})) {
    return Failure{"economics head: exactly domain, sequence, event_sha256 and signature"};
  }
  JournalHead head;
  const std::string* domain = text_member(value, "domain");
  const std::string* digest = text_member(value, "event_sha256");
  const std::string* signature = text_member(value, "signature");
  auto sequence = u64_member(value, "sequence");
  if (domain == nullptr || digest == nullptr || signature == nullptr || !sequence) {
    return Failure{"economics head: texts must be strings and sequence an integer"};
  }
  head.domain = *domain;
  head.sequence = *sequence;
  head.event_sha256 = *digest;
  head.signature = *signature;
  return head;
}

}  // namespace bw::economics
