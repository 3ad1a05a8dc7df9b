#pragma once
// Completed shutdown receipts: the files in `shutdown-receipts` that record a
// shutdown which reached its final phase. They are only ever read and
// preserved here, never written, changed or deleted.

#include <cstddef>
#include <span>
#include <string_view>

namespace bw {

inline constexpr std::string_view kShutdownReceiptFolder = "shutdown-receipts";
inline constexpr std::size_t kShutdownReceiptLimit = 4096;

// A path relative to the profile folder of the form
// shutdown-receipts/<1-20 digits>-<0-10 digits>-complete.json.
bool is_shutdown_receipt_path(std::string_view relative);

// Exactly {schema_version 1, phase "complete", paused true, drained true,
// at > 0, provider_retry false}, as an object or a positional array; any
// reading failure is simply false.
bool is_completed_shutdown_receipt(std::span<const unsigned char> bytes);

}  // namespace bw
