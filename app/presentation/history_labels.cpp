/*
 * Makes the rig labels and readable codes used by the history rows. Names are collected from
 * several sources into one map, redacted on the way in, and then applied to rows that were first
 * built from ids alone. A rig with no known name falls back to a label made from its redacted id.
 */
#include "app/presentation/history_view.h"

#include <algorithm>

#include "app/redaction/provider_text.h"
#include "core/listing/price_units.h"
#include "core/util/utf8.h"

namespace bw {
namespace {

bool is_blank(std::string_view text) {
  const auto scalars = decode_utf8(text);
  // Text that is not valid UTF-8 counts as not blank and goes on to redaction. An empty string is
  // blank, because all_of is true for an empty range.
  if (!scalars) return false;
  return std::all_of(scalars->begin(), scalars->end(),
                     [](const Utf8Scalar& s) { return is_unicode_white_space(s.value); });
}

}  // namespace

std::string plain_rig_label(std::string_view rig_id) {
  // Rows that belong to no rig, such as a cycle's, keep an empty label.
  if (rig_id.empty()) return {};
  return rig_display_name({}, redact_provider_text(rig_id));
}

std::string humanize_code(std::string_view code) {
  // Redaction sees the code with its separators still in place; only then does "review_held"
  // become "review held".
  std::string text = redact_provider_text(code);
  std::replace(text.begin(), text.end(), '_', ' ');
  std::replace(text.begin(), text.end(), '-', ' ');
  return text;
}

std::string format_rig_label(std::string_view rig_id, const RigNames& names) {
  if (auto it = names.find(std::string(rig_id)); it != names.end()) {
    return rig_display_name(it->second, redact_provider_text(rig_id));
  }
  return plain_rig_label(rig_id);
}

// Later sources overwrite earlier ones, so the known list wins when its account is set. Blank
// names are skipped and cannot erase a name already found.
RigNames collect_rig_names(const SharedStatus& shared, const KnownRigList& known) {
  RigNames names;
  auto add = [&names](const std::string& rig_id, const std::string& name) {
    if (is_blank(name)) return;
    names[rig_id] = redact_provider_text(name);
  };
  // The signed rig names of the account's verification and of its listing
  // snapshot come back with the session, before the owner is read again.
  for (const RigEvidenceEntry& rig : shared.rig_evidence) add(rig.rig_id, rig.name);
  for (const RigDetail& rig : shared.observation_rows) add(rig.rig_id, rig.name);
  for (const NamedRig& rig : shared.named_rigs) add(rig.rig_id, rig.name);
  if (known.account) {
    for (const KnownRig& rig : known.rigs) add(rig.rig_id, rig.name);
  }
  return names;
}

void apply_rig_labels(HistoryState& state, RigNames names) {
  // The map is moved first, so the loop must read it from the state and not from the parameter.
  state.rig_names = std::move(names);
  for (auto* rows : {&state.price_rows, &state.open_execution_rows, &state.pending_rows}) {
    for (HistoryRow& row : *rows) row.rig_label = format_rig_label(row.rig_id, state.rig_names);
  }
}

}  // namespace bw
