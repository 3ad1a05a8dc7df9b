// One stored row of the provider price executions: its columns split at the
// byte 0x1E (execution_id, key_hash, rig_id, prepared, then armed ...
// terminal, an empty field standing for NULL). Evaluation either fails with
// one of the row reader's kinds or gives a state that agrees with the row:
// terminal exactly when the terminal cell is filled, the latest envelope the
// last filled cell, every envelope carrying the row's execution id, and the
// phase digests the decoding hands out those of the decoded envelopes.
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/price_journal/execution/execution_views.h"
#include "profile/price_journal/execution/open_price_execution.h"
#include "profile/tests/signed_records/test_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bw::fuzz::as_text(data, size);
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find('\x1e', from);
    fields.emplace_back(text.substr(from, at == std::string_view::npos ? text.npos : at - from));
    if (at == std::string_view::npos || fields.size() == 12) break;
    from = at + 1;
  }
  fields.resize(12);
  bw::PriceExecutionRow row{fields[0], fields[1], fields[2], fields[3], {}};
  for (std::size_t i = 0; i < row.later.size(); ++i) {
    if (!fields[4 + i].empty()) row.later[i] = fields[4 + i];
  }
  bw::PhaseDigests digests;
  auto result = bw::decode_price_execution_row(row, bw::testing::installation_verifier(), &digests);
  if (!result) {
    const auto kind = result.error().kind;
    FUZZ_CHECK(kind == bw::ProfileErrorKind::Binding || kind == bw::ProfileErrorKind::Corrupt ||
               kind == bw::ProfileErrorKind::Overflow);
    return 0;
  }
  const bw::OpenPriceExecution& e = *result;
  FUZZ_CHECK(static_cast<int>(e.state) <= 12);
  FUZZ_CHECK(e.is_terminal() == row.later.back().has_value());
  FUZZ_CHECK(e.execution_id() == row.execution_id);
  FUZZ_CHECK((e.listing != nullptr) == e.is_listing());
  const bw::Envelope* last = &e.prepared;
  for (const auto& cell : e.later) {
    if (!cell) continue;
    FUZZ_CHECK(cell->execution_id == row.execution_id);
    last = &*cell;
  }
  FUZZ_CHECK(*last == e.latest);
  auto written = bw::execution_phase_digests_of(e);
  FUZZ_CHECK(written.ok() && *written == digests);
  return 0;
}
