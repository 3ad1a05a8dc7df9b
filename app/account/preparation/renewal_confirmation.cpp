/*
 * Decides whether a renewed rig verification is still the one the owner confirmed, and whether it
 * permits control of given rigs at a given time. Confirmation needs both the accepted receipt ID
 * and equality with the adopted verification; control is judged separately, rig by rig, from a
 * held lease or from the entry itself.
 */
#include "app/account/preparation/renewal_confirmation.h"

#include <algorithm>

namespace bw {
namespace {

bool same_entry(const VerifiedRigEntry& a, const VerifiedRigEntry& b) {
  return a.rig_id == b.rig_id && a.second == b.second && a.generation == b.generation &&
         a.not_before == b.not_before && a.controller_state == b.controller_state;
}

}  // namespace

// Rigs are compared in order and the four-iterator std::equal also compares lengths, so the same
// rigs in another order count as different.
bool same_rig_verification(const VerifiedRigContext& a, const VerifiedRigContext& b) {
  return a.account_id == b.account_id && a.session_id == b.session_id && a.grant_id == b.grant_id &&
         a.provider_userid == b.provider_userid && a.activation_epoch == b.activation_epoch &&
         a.expires_at == b.expires_at && a.proof_rig_ids == b.proof_rig_ids && a.proof_ids == b.proof_ids &&
         std::equal(a.rigs.begin(), a.rigs.end(), b.rigs.begin(), b.rigs.end(), same_entry);
}

std::optional<std::string> receipt_id_of(const VerifiedRigContext& verification) {
  if (verification.rigs.empty()) return std::nullopt;
  const std::string& first = verification.rigs.front().second;
  // Entries naming different receipts yield none, not the first one.
  const bool one_receipt = std::all_of(verification.rigs.begin(), verification.rigs.end(),
                                       [&](const VerifiedRigEntry& rig) { return rig.second == first; });
  if (!one_receipt || first.empty()) return std::nullopt;
  return first;
}

bool is_verification_still_confirmed(const VerifiedRigContext* current,
                                     const std::optional<std::string>& accepted_receipt_id,
                                     const std::optional<VerifiedRigContext>& adopted) {
  if (current == nullptr || !accepted_receipt_id || !adopted) return false;
  // The accepted ID is known to be set here, so a verification without a single receipt can never
  // match it.
  return receipt_id_of(*current) == accepted_receipt_id && same_rig_verification(*current, *adopted);
}

bool verification_allows_control(const VerifiedRigContext& verification,
                                 const std::map<std::string, LiveController>& leases,
                                 const std::vector<std::string>& rig_ids, std::uint64_t now) {
  // An empty list is refused explicitly because all_of would return true for it. Expiry is
  // exclusive: at `expires_at` itself control has ended.
  if (rig_ids.empty() || now >= verification.expires_at) return false;
  return std::all_of(rig_ids.begin(), rig_ids.end(), [&](const std::string& rig_id) {
    const auto entry = std::find_if(verification.rigs.begin(), verification.rigs.end(),
                                    [&](const VerifiedRigEntry& rig) { return rig.rig_id == rig_id; });
    if (entry == verification.rigs.end()) return false;
    const auto held = leases.find(rig_id);
    // A held lease decides alone: one that has ended or belongs to another session gives false,
    // without falling back to the new-lease test below.
    if (held != leases.end()) {
      const LeaseReply& lease = held->second.lease;
      return now < lease_end_of(lease) && lease.account_id == verification.account_id &&
             lease.grant_id == verification.grant_id && lease.session_id == verification.session_id &&
             lease.activation_epoch == verification.activation_epoch;
    }
    // `not_before` is inclusive: an entry with 100 allows a new lease from 100 on.
    return allows_new_lease(*entry) && entry->not_before <= now;
  });
}

}  // namespace bw
