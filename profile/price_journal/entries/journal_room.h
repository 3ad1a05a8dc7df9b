#pragma once
// Room in the price journal for a record that will hold a service reply.
// A phase envelope is at most 131,072 bytes of stored text and a byte
// string takes up to four characters a byte there, so a request and its
// reply may not fit even when each is within its own limit. The caller runs
// this check before it sends the request: an execution is never started or
// advanced whose next record could not be journaled.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/util/result.h"
#include "profile/price_journal/entries/payload.h"
#include "profile/profile_error.h"

namespace bw {

// The largest stored text the envelope of `planned` can take in an
// execution named `execution_id`: the longest time, a previous digest and a
// signature of full length. Its writer's kind when it cannot be written at
// all (Overflow above the limit).
ProfileResult<std::size_t> planned_envelope_bytes(const Payload& planned,
                                                  std::string_view execution_id);

// The largest reply, in bytes, that `planned` can still carry whatever the
// reply's bytes are: `planned` is the payload to be recorded, its reply
// member (`claim`, `settlement` or `receipt`) still empty. 0 when even an
// empty reply does not fit.
std::size_t journal_reply_room(const Payload& planned, std::string_view execution_id);

// The refusal of a request whose answer could not be journaled.
struct JournalRoomError {
  std::size_t reply_limit = 0;  // the largest reply the caller will accept
  std::size_t reply_room = 0;   // the largest reply the journal can hold beside the request
  ProfileErrorKind kind = ProfileErrorKind::Overflow;  // as the profile reports it

  friend bool operator==(const JournalRoomError&, const JournalRoomError&) = default;
};

// "the price journal has room for a reply of at most R bytes beside this
// request, but the reply may be up to L bytes; the request was not sent"
std::string journal_room_error_text(const JournalRoomError& error);

// Ok when a reply of up to `reply_limit` bytes fits beside `planned`.
Result<Unit, JournalRoomError> check_journal_room(const Payload& planned,
                                                  std::string_view execution_id,
                                                  std::size_t reply_limit);

}  // namespace bw
