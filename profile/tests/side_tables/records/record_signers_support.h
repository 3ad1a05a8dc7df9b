#pragma once
// Signatures over side records the tests build or change by hand: the
// product signs each record as it makes it (sign, then verify), while a test
// also needs a signature over a record no product road would make.

#include <string>

#include "core/protocol/installation_signer.h"
#include "profile/side_tables/records/context_completed.h"
#include "profile/side_tables/records/context_pending.h"
#include "profile/side_tables/records/rental_extension_pending.h"
#include "profile/side_tables/rental_extensions/extension_completion.h"
#include "profile/signed_records/record_signing.h"

namespace bw {

template <class Record>
ProfileResult<std::string> sign_side_record(ProfileResult<std::string> (*signing_bytes)(const Record&),
                                            const Record& record, const Ed25519KeyPair& key) {
  auto message = signing_bytes(record);
  if (!message) return Err{message.error()};
  return sign_record_bytes(key, *message);
}

inline ProfileResult<std::string> sign_context_pending(const ContextPending& record, const Ed25519KeyPair& key) {
  return sign_side_record(&context_pending_signing_bytes, record, key);
}
inline ProfileResult<std::string> sign_context_completed(const ContextCompleted& record,
                                                         const Ed25519KeyPair& key) {
  return sign_side_record(&context_completed_signing_bytes, record, key);
}
inline ProfileResult<std::string> sign_rental_extension_pending(const PendingExtension& record,
                                                                const Ed25519KeyPair& key) {
  return sign_side_record(&rental_extension_pending_signing_bytes, record, key);
}
inline ProfileResult<std::string> sign_rental_extension_completion(const ExtensionCompletion& record,
                                                                   const Ed25519KeyPair& key) {
  return sign_side_record(&rental_extension_completion_signing_bytes, record, key);
}

}  // namespace bw
