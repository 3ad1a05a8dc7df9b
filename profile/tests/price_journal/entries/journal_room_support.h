#pragma once
// Room in the price journal for a record that will hold a service reply.
// A phase envelope is at most 131,072 bytes of stored text and a byte
// string takes up to four characters a byte there, so a request and its
// reply may not fit even when each is within its own limit. The tests
// measure the roads they build against this room: every record of such a
// road must still be journaled beside its request.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/util/result.h"
#include "profile/price_journal/entries/payload.h"
#include "profile/price_journal/entries/price_envelope.h"
#include "profile/profile_error.h"
#include "profile/tests/price_journal/entries/payload_fixture.h"

namespace bw {
namespace journal_room_detail {

// The reply member of payloads that carry one; nullptr for the others.
inline const JournalBytes* reply_member(const Payload& payload) {
  return std::visit(
      [](const auto& p) -> const JournalBytes* {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ServerClaimPayload> ||
                      std::is_same_v<P, RecoveredServerClaimPayload>) {
          return &p.claim;
        } else if constexpr (std::is_same_v<P, SettlementPayload>) {
          return &p.settlement;
        } else if constexpr (std::is_same_v<P, TerminalPayload> ||
                             std::is_same_v<P, PostClaimNotSentPayload> ||
                             std::is_same_v<P, AttemptedNotAppliedPayload> ||
                             std::is_same_v<P, ObservedAfterUnknownPayload>) {
          return &p.receipt;
        } else {
          return nullptr;
        }
      },
      payload);
}

}  // namespace journal_room_detail

// The largest stored text the envelope of `planned` can take in an
// execution named `execution_id`: the longest time, a previous digest and a
// signature of full length. Its writer's kind when it cannot be written at
// all (Overflow above the limit).
inline ProfileResult<std::size_t> planned_envelope_bytes(const Payload& planned,
                                                         std::string_view execution_id) {
  Envelope widest{std::string(kPriceStateDomain), std::string(execution_id),
                  std::string(64, '0'),           std::numeric_limits<std::uint64_t>::max(),
                  planned,                        std::string(86, 'A')};
  auto text = write_price_envelope(widest);
  if (!text) return Err{text.error()};
  return text->size();
}

namespace journal_room_detail {

// The reply room, or nothing when not even an empty reply fits.
inline std::optional<std::size_t> reply_room(const Payload& planned, std::string_view execution_id) {
  auto bytes = planned_envelope_bytes(planned, execution_id);
  if (!bytes) return std::nullopt;
  const JournalBytes* reply = reply_member(planned);
  if (reply == nullptr) return 0;
  // The planned reply's own characters give way to the widest form of n
  // bytes, 4n + 1 characters.
  const std::size_t frame = *bytes - journal_bytes_length(*reply);
  if (frame + 2 > kMaxPriceEnvelopeBytes) return std::nullopt;
  return (kMaxPriceEnvelopeBytes - frame - 1) / 4;
}

}  // namespace journal_room_detail

// The largest reply, in bytes, that `planned` can still carry whatever the
// reply's bytes are: `planned` is the payload to be recorded, its reply
// member (`claim`, `settlement` or `receipt`) still empty. 0 when even an
// empty reply does not fit.
inline std::size_t journal_reply_room(const Payload& planned, std::string_view execution_id) {
  return journal_room_detail::reply_room(planned, execution_id).value_or(0);
}

// The refusal of a request whose answer could not be journaled.
struct JournalRoomError {
  std::size_t reply_limit = 0;  // the largest reply the caller will accept
  std::size_t reply_room = 0;   // the largest reply the journal can hold beside the request
  ProfileErrorKind kind = ProfileErrorKind::Overflow;  // as the profile reports it

  friend bool operator==(const JournalRoomError&, const JournalRoomError&) = default;
};

// "the price journal has room for a reply of at most R bytes beside this
// request, but the reply may be up to L bytes; the request was not sent"
inline std::string journal_room_error_text(const JournalRoomError& error) {
  return "the price journal has room for a reply of at most " +
         std::to_string(error.reply_room) + " bytes beside this request, but the reply may be up to " +
         std::to_string(error.reply_limit) + " bytes; the request was not sent";
}

// Ok when a reply of up to `reply_limit` bytes fits beside `planned`.
inline Result<Unit, JournalRoomError> check_journal_room(const Payload& planned,
                                                         std::string_view execution_id,
                                                         std::size_t reply_limit) {
  auto room = journal_room_detail::reply_room(planned, execution_id);
  if (!room) return Err{JournalRoomError{reply_limit, 0}};
  // A payload without a reply needs room for itself alone.
  if (journal_room_detail::reply_member(planned) != nullptr && reply_limit > *room) {
    return Err{JournalRoomError{reply_limit, *room}};
  }
  return Unit{};
}

}  // namespace bw
