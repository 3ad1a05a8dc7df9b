// The document step of a mutation: the kinds that change the profile
// document, each checked against what the document holds.

#include <type_traits>

#include "profile/documents/update_history_rules.h"
#include "profile/open_profile/mutation/mutation_context.h"

namespace bw {
namespace {

ProfileStatus record_first_version(const RecordHighWater& m, UpdateHistory& updates) {
  if (m.count == 0 || m.count >= m.limit) return profile_error(ProfileErrorKind::Update);
  UpdateTarget target;
  switch (m.target) {
    case 0: target = UpdateTarget::WindowsX86; break;
    case 2: target = UpdateTarget::LinuxX86_64; break;
    default: return profile_error(ProfileErrorKind::Update);
  }
  const UpdateChannel channel = m.channel == 0 ? UpdateChannel::Stable : UpdateChannel::Preview;
  return record_high_water(updates, m.record, target, channel);
}

}  // namespace

ProfileStatus apply_document_mutation(const ProfileMutation& mutation, ProfileDocument& document) {
  return std::visit(
      [&document](const auto& m) -> ProfileStatus {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, SetPresentation>) {
          document.presentation = m.presentation;
        } else if constexpr (std::is_same_v<T, SetAutomaticUpdatesPreference>) {
          // The document keeps the preference as on or off.
          document.automatic_updates = m.automatic_updates != 0;
        } else if constexpr (std::is_same_v<T, StartPriceJournal>) {
          if (document.provider_price_journal_head) {
            return profile_conflict();
          }
          BW_TRY(auto verifier, load_installation_verifier(document.identity));
          BW_TRY_STATUS(verify_price_journal_head(m.head, verifier));
          document.provider_price_journal_head = m.head;
        } else if constexpr (std::is_same_v<T, RotatePriceJournal>) {
          // Only the head the document holds can be sealed, and the live
          // journal starts again empty on the same nonce store.
          // A carrying rotation replaces the document's head with the head
          // of the carried entries.
          const JournalHead& replaced = m.carried_from ? *m.carried_from : m.sealed_head;
          if (!document.provider_price_journal_head || !(*document.provider_price_journal_head == replaced) ||
              m.head.sequence != m.carried_entries.size() ||
              !same_nonce_store_binding(m.head.registration, replaced.registration) ||
              !same_nonce_store_binding(m.sealed_head.registration, replaced.registration)) {
            return profile_conflict();
          }
          // The new head anchors the chain at the segment this rotation seals.
          if (m.head.archive != ArchiveTip{m.record.number, m.record.segment_digest}) {
            return profile_conflict();
          }
          BW_TRY(auto verifier, load_installation_verifier(document.identity));
          BW_TRY_STATUS(verify_price_journal_head(m.head, verifier));
          document.provider_price_journal_head = m.head;
        } else if constexpr (std::is_same_v<T, AppendPricePhase>) {
          BW_TRY(auto verifier, load_installation_verifier(document.identity));
          const JournalHead* current = document.provider_price_journal_head
                                           ? &*document.provider_price_journal_head
                                           : nullptr;
          BW_TRY(auto next, check_price_execution_append(m.append, current, verifier));
          document.provider_price_journal_head = std::move(next);
        } else if constexpr (std::is_same_v<T, RecordEconomicsEvent>) {
          BW_TRY(auto verifier, load_installation_verifier(document.identity));
          BW_TRY(document.economics_journal_head,
                 economics::check_economics_append(m.records, document.economics_journal_head, verifier));
        } else if constexpr (std::is_same_v<T, RecordHighWater>) {
          return record_first_version(m, document.updates);
        } else if constexpr (std::is_same_v<T, RecordReleaseHighWater>) {
          return record_release_high_water(document.updates, m.release);
        } else if constexpr (std::is_same_v<T, RecordPolicyHighWater>) {
          return record_policy_high_water(document.updates, m.policy, m.release);
        }
        return Ok<ProfileError>();
      },
      mutation);
}

}  // namespace bw
