#pragma once
// The error of every call to the maker's service, with the classes of the
// refusals that the client must act on.

#include <cstdint>
#include <string>
#include <string_view>

namespace bw {

enum class DenialReason : std::uint8_t {
  SessionRejected,
  AccessDenied,
  ObservationNotRecorded,
  StateConflict,
  EndpointUnavailable,
  RequestRejected,
  ServiceDisabled,
  // Sign-in only: the owner has not approved this installation yet.
  InstallationNotApproved,
};

enum class TransportErrorKind : std::uint8_t {
  // Not reachable, or asked to be called later; may carry a retry hint.
  Unavailable,
  // A refusal; `reason` says which class.
  Denied,
  // The reply broke the transport's rules.
  InvalidResponse,
  // Refused locally before anything was sent.
  InvalidRequest,
  // A 3xx reply; redirects are never followed.
  RedirectRejected,
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Unavailable;
  // Unavailable only: seconds the service asked to wait, 0 when no usable hint.
  std::uint64_t retry_after_seconds = 0;
  // Denied only.
  DenialReason reason = DenialReason::SessionRejected;

  static TransportError unavailable(std::uint64_t retry_after_seconds) {
    return {TransportErrorKind::Unavailable, retry_after_seconds, DenialReason::SessionRejected};
  }
  static TransportError denied(DenialReason reason) {
    return {TransportErrorKind::Denied, 0, reason};
  }
  static TransportError invalid_response() { return {TransportErrorKind::InvalidResponse, 0, {}}; }
  static TransportError invalid_request() { return {TransportErrorKind::InvalidRequest, 0, {}}; }
  static TransportError redirect_rejected() {
    return {TransportErrorKind::RedirectRejected, 0, {}};
  }

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

std::string_view denial_reason_name(DenialReason reason);
std::string_view transport_error_kind_name(TransportErrorKind kind);

// "Unavailable { retry_after_seconds: 30 }", "Denied(SessionRejected)",
// "InvalidResponse", "InvalidRequest", "RedirectRejected".
std::string transport_error_text(const TransportError& error);

}  // namespace bw
