// The local times, durations and byte amounts the window shows, in the
// texts of the layers that make them.

#include "app/interfaces/window_texts.h"

#include "platform/time/local_time_texts.h"
#include "profile/operations/archive_space/profile_space.h"

namespace bw {

std::string shown_local_datetime(std::uint64_t unix_seconds) { return format_local_datetime(unix_seconds); }

std::string shown_due_text(std::string_view label, std::uint64_t due, std::uint64_t now) {
  return format_due_text(label, due, now);
}

std::string shown_duration(std::uint64_t seconds) { return format_duration(seconds); }

std::string shown_age(std::uint64_t seconds) { return format_age(seconds); }

std::string shown_stored_timestamp(std::string_view text) { return format_stored_timestamp(text); }

std::string shown_byte_amount(std::uint64_t bytes) { return byte_amount_text(bytes); }

}  // namespace bw
