/*
 * Works out how large a service reply a phase record can still hold, by writing the record at its
 * widest and measuring the text. planned_envelope_bytes does the writing, reply_room takes off the
 * reply's own text and divides what is left, and journal_reply_room and check_journal_room turn
 * that into a number or a refusal. No state is kept between calls.
 */
#include "profile/price_journal/entries/journal_room.h"

#include <limits>
#include <optional>
#include <type_traits>

#include "profile/price_journal/entries/price_envelope.h"

namespace bw {
namespace {

// The reply member of payloads that carry one; nullptr for the others.
const JournalBytes* reply_member(const Payload& payload) {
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
          // A payload type that gains a reply must be listed above. Left to this branch it counts
          // as having none, and check_journal_room then ignores the reply limit for it.
          return nullptr;
        }
      },
      payload);
}

}  // namespace

ProfileResult<std::size_t> planned_envelope_bytes(const Payload& planned,
                                                  std::string_view execution_id) {
  Envelope widest{std::string(kPriceStateDomain), std::string(execution_id),
                  std::string(64, '0'),           std::numeric_limits<std::uint64_t>::max(),
                  planned,                        std::string(86, 'A')};
  auto text = write_price_envelope(widest);
  if (!text) return Err{text.error()};
  return text->size();
}

namespace {

// The reply room, or nothing when not even an empty reply fits.
std::optional<std::size_t> reply_room(const Payload& planned, std::string_view execution_id) {
  auto bytes = planned_envelope_bytes(planned, execution_id);
  if (!bytes) return std::nullopt;
  const JournalBytes* reply = reply_member(planned);
  if (reply == nullptr) return 0;
  // The planned reply's own characters give way to the widest form of n
  // bytes, 4n + 1 characters.
  const std::size_t frame = *bytes - journal_bytes_length(*reply);
  if (frame + 2 > kMaxPriceEnvelopeBytes) return std::nullopt;
  // With a limit of 131,072 and a frame of 1,071 characters, 130,000 / 4 gives 32,500 bytes, whose
  // widest form of 130,001 characters fills the envelope exactly. The test above also keeps this
  // unsigned subtraction from wrapping. A frame that leaves just two characters yields 0, which
  // still means that an empty reply fits.
  return (kMaxPriceEnvelopeBytes - frame - 1) / 4;
}

}  // namespace

std::size_t journal_reply_room(const Payload& planned, std::string_view execution_id) {
  return reply_room(planned, execution_id).value_or(0);
}

std::string journal_room_error_text(const JournalRoomError& error) {
  return "the price journal has room for a reply of at most " +
         std::to_string(error.reply_room) + " bytes beside this request, but the reply may be up to " +
         std::to_string(error.reply_limit) + " bytes; the request was not sent";
}

Result<Unit, JournalRoomError> check_journal_room(const Payload& planned,
                                                  std::string_view execution_id,
                                                  std::size_t reply_limit) {
  auto room = reply_room(planned, execution_id);
  // Refused even for a reply_limit of 0, since not even an empty reply fits. The writer's own
  // error is dropped on the way, so the refusal carries the default kind.
  if (!room) return Err{JournalRoomError{reply_limit, 0}};
  // A payload without a reply needs room for itself alone.
  if (reply_member(planned) != nullptr && reply_limit > *room) {
    return Err{JournalRoomError{reply_limit, *room}};
  }
  return Unit{};
}

}  // namespace bw
