#include "core/dispatch/pending_decode.h"

#include "core/listing_update/stage_request_checker.h"
#include "core/pricing/stored_request_rules.h"
#include "core/protocol/binding_checks.h"
#include "core/protocol/value_signature.h"

namespace bw {
namespace {

// The rules of the held request once both signatures verified.
bool check_request_rules(const Pending& record) {
  // A record naming any other listing protocol would otherwise be judged as
  // a pricing record; it is neither.
  if (record.listing_protocol && !is_listing_update_pending(record)) return false;
  if (!check_stored_envelope(record)) return false;
  // Listing-update stage requests are judged by the stage request checker,
  // against the record's own expectation and binding.
  return is_listing_update_pending(record) ? check_listing_update_pending(record)
                                           : check_stored_pricing_request(record);
}

}  // namespace

PricingResult<Pending> decode_pending_record(std::string_view text,
                                             const Ed25519PublicKey& installation_key,
                                             PendingDecodeMemo& memo) {
  if (text.size() > kMaxPendingTextBytes) return Err{PricingFailure::TooLarge};
  const PendingMemoKey key = pending_memo_key(installation_key, text);
  if (memo.contains(key)) return read_pending_text(text);

  memo.count_full_decode();
  BW_TRY(auto record, read_pending_text(text));
  if (!is_valid_pricing_binding(record.binding)) return Err{PricingFailure::Mismatch};
  auto value = pending_to_value(record);
  if (!value.ok()) return Err{PricingFailure::Malformed};
  BW_TRY_STATUS(verify_value_signature(*value, installation_key));
  BW_TRY_STATUS(verify_value_signature(record.request, installation_key));
  if (!check_request_rules(record)) return Err{PricingFailure::Mismatch};
  memo.record(key);
  return record;
}

PricingResult<Pending> decode_pending_record(std::string_view text,
                                             const Ed25519PublicKey& installation_key) {
  return decode_pending_record(text, installation_key, process_pending_decode_memo());
}

}  // namespace bw
