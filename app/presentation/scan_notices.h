#pragma once
// What the owner is told when a step of the listing-snapshot scan must wait,
// fails, or finds an earlier saved read, and whether that saved read is then
// checked by status instead of being collected again. Every text says what
// was not resent or changed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/signed_exchange.h"
#include "client/transport/transport_error.h"
#include "profile/profile_error.h"
#include "profile/side_records/context_pending.h"

namespace bw {

// "Transport(Denied(SessionRejected))", "InvalidSignedReply", ...
std::string signed_exchange_error_text(const SignedExchangeError& error);

struct SnapshotScanError {
  enum class Case : std::uint8_t {
    Profile,
    OtherRead,  // the eleven further read failures, all shown alike
    SignedExchange,
    PreviousReadAwaiting,
    SavedScanNotCurrent,
    SavedSnapshotDiffers,
  };
  Case failure = Case::OtherRead;
  ProfileError profile;          // Profile only
  SignedExchangeError exchange;  // SignedExchange only
};

struct SnapshotNotice {
  bool retry = false;
  std::uint64_t wait_seconds = 0;  // retry only
  std::uint8_t final_class = 0;    // final only: 1 connection, 2 verification, 3 earlier read awaits
  std::string text;
  friend bool operator==(const SnapshotNotice&, const SnapshotNotice&) = default;
};

SnapshotNotice describe_snapshot_wait(std::string_view prefix, const SnapshotScanError& error);

struct SavedReadCheck {
  enum class Kind : std::uint8_t { NotApplicable, CheckStatus, Failure };
  Kind kind = Kind::NotApplicable;
  std::uint64_t wait_seconds = 0;  // check status only
  std::uint8_t code = 0;           // failure only
  std::string text;
  friend bool operator==(const SavedReadCheck&, const SavedReadCheck&) = default;
};

// The saved provider-context pending record as the profile loads it.
using ContextPendingLoader = std::function<ProfileResult<std::optional<ContextPending>>()>;

struct SavedReadText {
  std::optional<std::string> text;     // none: no saved record
  std::optional<std::string> failure;  // code 2 with this text
};

SavedReadText read_snapshot_context_pending(const ContextPendingLoader& load);

SavedReadCheck describe_snapshot_request_changed(const ContextPendingLoader& load,
                                                 const std::optional<std::string>& expected,
                                                 const SnapshotScanError& error, std::string_view prefix);

}  // namespace bw
