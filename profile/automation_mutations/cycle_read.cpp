/*
 * Reads one cycle row by id, checks its columns against each other and returns the three facts the
 * writers need. The checks run in a fixed order, from generations and NULL pairing through text
 * forms to document digests, so the first broken rule decides the error kind. The policy named by
 * the row is read last, after the statement's block has closed, and its scope must match the
 * row's.
 */
#include "profile/automation_mutations/cycle_read.h"

#include <array>
#include <optional>

#include "profile/automation/automation_reads.h"
#include "profile/automation/automation_records.h"

namespace bw::automation_write {
namespace {

// Columns are read by position below: 0 to 5 are the start, 6 to 11 and 13 to 14 are documents
// each followed by its digest, 12 is the held code and 15 to 18 are the end. Reordering the list
// breaks those numbers.
constexpr std::string_view kCycleRow =
    "SELECT policy_digest,scope_digest,head_revision,stop_generation,started_at,started_generation,\n"
    "collection,collection_sha256,recommendation_request,recommendation_request_sha256,\n"
    "recommendation_reply,recommendation_reply_sha256,held_code,prepared,prepared_sha256,\n"
    "terminal_outcome,terminal_at,terminal_detail,terminal_generation\n"
    "FROM bw_native_automation_cycles WHERE cycle_id=?1";

Err<ProfileError> binding() { return profile_error(ProfileErrorKind::Binding); }

bool is_null(const StatementUse& row, int column) {
  return row.column_kind(column) == StatementUse::ColumnKind::Null;
}

// A document column and its digest column: both NULL, or a BLOB with the
// lowercase SHA-256 of its bytes.
ProfileStatus check_document_pair(const StatementUse& row, int document_column) {
  const bool document_null = is_null(row, document_column);
  if (document_null != is_null(row, document_column + 1)) return binding();
  if (document_null) return Ok<ProfileError>();
  auto document = row.blob_column(document_column);
  if (!document) return Err{document.error()};
  auto sha256 = row.text_column(document_column + 1);
  if (!sha256) return Err{sha256.error()};
  return verify_document_sha256(*document, *sha256);
}

}  // namespace

ProfileResult<CycleWriteState> read_cycle_for_write(SqliteConnection& db, std::uint64_t generation,
                                                    const std::string& cycle_id) {
  CycleWriteState state;
  {
    auto use = db.statement(kCycleRow);
    if (!use) return Err{use.error()};
    if (auto bound = use->bind(1, cycle_id); !bound) return Err{bound.error()};
    if (auto row = use->step_row(); !row) return Err{row.error()};
    auto policy_digest = use->text_column(0);
    if (!policy_digest) return Err{policy_digest.error()};
    auto scope_digest = use->text_column(1);
    if (!scope_digest) return Err{scope_digest.error()};
    // head_revision and stop_generation are only required to read as counts; their values are not
    // returned.
    for (int column : {2, 3}) {
      if (auto value = use->count_column(column); !value) return Err{value.error()};
    }
    auto started_at = use->int64_column(4);
    if (!started_at) return Err{started_at.error()};
    auto started_generation = use->count_column(5);
    if (!started_generation) return Err{started_generation.error()};

    if (!is_within_generation(*started_generation, generation)) return binding();
    // The recommendation request and reply are one stage: all four or none.
    if (is_null(*use, 8) != is_null(*use, 10)) return binding();
    for (int column : {6, 8, 10, 13}) {
      if (is_null(*use, column) != is_null(*use, column + 1)) return binding();
    }
    const bool ended = !is_null(*use, 15);
    // These columns stand or fall with the outcome: an ended cycle with a NULL time and an open
    // cycle with a detail are both Binding, since is_null equals ended in each case.
    for (int column : {16, 17, 18}) {
      if (is_null(*use, column) == ended) return binding();
    }
    if (ended) {
      auto terminal_generation = use->count_column(18);
      if (!terminal_generation) return Err{terminal_generation.error()};
      // A cycle started at generation 5 and read at 9 may have ended at 5 to 9; 4 and 10 are
      // Binding.
      if (*terminal_generation < *started_generation || *terminal_generation > generation) return binding();
    }
    if (!is_automation_opaque_id(cycle_id) || !is_automation_digest(*policy_digest) ||
        !is_automation_digest(*scope_digest) || !is_automation_time(*started_at)) {
      return profile_error(ProfileErrorKind::Corrupt);
    }
    // The values are read only for their errors; the caller gets just the ended flag.
    if (ended) {
      auto outcome_text = use->text_column(15);
      if (!outcome_text) return Err{outcome_text.error()};
      if (auto outcome = parse_cycle_outcome(*outcome_text); !outcome) return Err{outcome.error()};
      if (auto terminal_at = use->count_column(16); !terminal_at) return Err{terminal_at.error()};
      if (auto detail = use->text_column(17); !detail) return Err{detail.error()};
    }
    if (!is_null(*use, 12)) {
      if (auto held = use->text_column(12); !held) return Err{held.error()};
    }
    // Hashing the documents is left until the cheaper column checks have passed.
    for (int column : {6, 8, 10, 13}) {
      if (auto checked = check_document_pair(*use, column); !checked) return Err{checked.error()};
    }
    state.policy_digest = std::move(*policy_digest);
    state.scope_digest = std::move(*scope_digest);
    state.ended = ended;
  }
  auto policy = read_automation_policy(db, generation, state.policy_digest);
  if (!policy) return Err{policy.error()};
  // The cycle row and its policy each carry a scope digest, and the two must agree.
  if (policy->scope_digest != state.scope_digest) return binding();
  return state;
}

}  // namespace bw::automation_write
