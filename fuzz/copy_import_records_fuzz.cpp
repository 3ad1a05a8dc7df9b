// The acceptance rules of the copy import's source and candidate records:
// any bytes are accepted or refused without a fault, and the records this
// import writes are always accepted.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/storage/copy_import_records.h"
#include "core/json/strict_json.h"

namespace {

// Built on the first call and kept for the whole run, so the fuzzed records and the ones written
// below are matched against one and the same context.
const bw::ImportContext& fuzz_context() {
  static const bw::ImportContext context{"/app/data/profile",
                                         "/app/data/authority/provider-nonce.sqlite3",
                                         "/app/data/backups",
                                         "/app/data/journals",
                                         "0123456789abcdef0123456789abcdef",
                                         bw::FileBinding{7, 5, "/home/u/.local/share/Velmorant/Brackenway"}};
  return context;
}

// Both matchers and both encoders get this same value, 64 characters long; a written record could
// not be expected to match under a different one.
constexpr std::string_view kFingerprint = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kAttempt = "ffeeddccbbaa99887766554433221100";

}  // namespace

// Verdicts on fuzzed records are thrown away, since either answer is allowed; only a crash or the
// trap at the end fails an input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bw::ImportContext& context = fuzz_context();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = bw::parse_strict_json(text)) {
    (void)bw::import_source_record_matches(*record, context, kFingerprint);
    (void)bw::import_candidate_record_matches(*record, context, kFingerprint, kAttempt);
  }
  // Depends on constants alone, so it runs once, on the first input, and later inputs reuse the
  // result.
  static const bool written_accepted = [&] {
    auto source = bw::encode_import_source(context, kFingerprint);
    // The candidate's path lies in the context's backups directory and ends with the attempt's own
    // text: brackenway-import-candidate-ffeeddccbbaa99887766554433221100.
    auto candidate = bw::encode_import_candidate(context, kFingerprint, kAttempt,
                                                 std::string("/app/data/backups/brackenway-import-candidate-") +
                                                     std::string(kAttempt));
    // A failed encoding counts as a broken promise too and reaches the trap.
    if (!source || !candidate) return false;
    auto source_json = bw::parse_strict_json(*source);
    auto candidate_json = bw::parse_strict_json(*candidate);
    return source_json && candidate_json && bw::import_source_record_matches(*source_json, context, kFingerprint) &&
           bw::import_candidate_record_matches(*candidate_json, context, kFingerprint, kAttempt);
  }();
  if (!written_accepted) __builtin_trap();
  return 0;
}
