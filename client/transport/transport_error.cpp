/*
 * Turns transport errors and their enumerators into fixed text, with transport_error_text building
 * on the two name functions and adding the one detail that belongs to the kind.
 */
#include "client/transport/transport_error.h"

namespace bw {

std::string_view denial_reason_name(DenialReason reason) {
  switch (reason) {
    case DenialReason::SessionRejected: return "SessionRejected";
    case DenialReason::AccessDenied: return "AccessDenied";
    case DenialReason::ObservationNotRecorded: return "ObservationNotRecorded";
    case DenialReason::StateConflict: return "StateConflict";
    case DenialReason::EndpointUnavailable: return "EndpointUnavailable";
    case DenialReason::RequestRejected: return "RequestRejected";
    case DenialReason::ServiceDisabled: return "ServiceDisabled";
    case DenialReason::InstallationNotApproved: return "InstallationNotApproved";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new reason lacks a name.
  return "Unknown";
}

std::string_view transport_error_kind_name(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::Unavailable: return "Unavailable";
    case TransportErrorKind::Denied: return "Denied";
    case TransportErrorKind::InvalidResponse: return "InvalidResponse";
    case TransportErrorKind::InvalidRequest: return "InvalidRequest";
    case TransportErrorKind::RedirectRejected: return "RedirectRejected";
  }
  return "Unknown";
}

std::string transport_error_text(const TransportError& error) {
  std::string text(transport_error_kind_name(error.kind));
  // Only these two kinds carry a detail; the hint is printed even when it is 0, and the other
  // kinds are their bare name.
  if (error.kind == TransportErrorKind::Unavailable) {
    text += " { retry_after_seconds: " + std::to_string(error.retry_after_seconds) + " }";
  } else if (error.kind == TransportErrorKind::Denied) {
    text += "(";
    text += denial_reason_name(error.reason);
    text += ")";
  }
  return text;
}

}  // namespace bw
