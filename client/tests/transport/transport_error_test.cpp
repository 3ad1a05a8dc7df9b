/*
 * Checks the two functions behind the transport's errors: the one that turns an error into text,
 * and the one that sorts an address, status and code into an error. No server is involved, so the
 * rows can pair addresses and codes freely, including the session start path that the transport's
 * own tests leave out.
 */
#include "client/transport/transport_error.h"

#include <gtest/gtest.h>

#include <string>

#include "client/transport/service_transport.h"

namespace bw {
namespace {

constexpr std::string_view kHost = "https://service.example.invalid";

TEST(TransportError, TextForms) {
  EXPECT_EQ(transport_error_text(TransportError::unavailable(30)),
            "Unavailable { retry_after_seconds: 30 }");
  EXPECT_EQ(transport_error_text(TransportError::denied(DenialReason::ObservationNotRecorded)),
            "Denied(ObservationNotRecorded)");
  EXPECT_EQ(transport_error_text(TransportError::invalid_response()), "InvalidResponse");
  EXPECT_EQ(transport_error_text(TransportError::invalid_request()), "InvalidRequest");
  EXPECT_EQ(transport_error_text(TransportError::redirect_rejected()), "RedirectRejected");
  // Pins the numeric values, so inserting or reordering enumerators before these fails here even
  // though the texts would stay the same.
  EXPECT_EQ(static_cast<int>(DenialReason::ServiceDisabled), 6);
  EXPECT_EQ(static_cast<int>(TransportErrorKind::RedirectRejected), 4);
}

TEST(TransportError, ClassificationTable) {
  // The addresses are full URLs, because the classifier works out the path itself. The settlement
  // and observed paths each have one code of their own that turns a 409 into
  // ObservationNotRecorded; swapping the two codes gives StateConflict.
  const std::string settlement = std::string(kHost) + std::string(kSettlementRecoverPath);
  const std::string observed = std::string(kHost) + std::string(kObservedAfterUnknownRecoverPath);
  const std::string claim = std::string(kHost) + "/v2/brackenway/pricing/claim/recover";
  const std::string start = std::string(kHost) + std::string(kSessionStartPath);
  // Codes are compared exactly: a capital letter or a trailing space turns a known 403 code into
  // plain AccessDenied. The path is matched exactly as well, so a trailing slash or a query loses
  // the special 409 result, while another host and port keep it. The code
  // installation_not_approved counts for a 403 on the session start path, not for a 409 there or a
  // 403 on the claim path. A 302 comes out as InvalidResponse, so the RedirectRejected that the
  // transport reports for it is not decided by this function.
  const struct {
    std::string address;
    std::uint16_t status;
    std::string code;
    std::string expected;
  } cases[] = {
      {claim, 401, "anything", "Denied(SessionRejected)"},
      {claim, 401, "", "Denied(SessionRejected)"},
      {claim, 403, "control_session_invalid", "Denied(SessionRejected)"},
      {claim, 403, "control_request_expired", "Denied(SessionRejected)"},
      {claim, 403, "Control_session_invalid", "Denied(AccessDenied)"},
      {claim, 403, "control_session_invalid ", "Denied(AccessDenied)"},
      {claim, 403, "", "Denied(AccessDenied)"},
      {start, 403, "installation_not_approved", "Denied(InstallationNotApproved)"},
      {start, 403, "control_session_invalid", "Denied(SessionRejected)"},
      {start, 403, "", "Denied(AccessDenied)"},
      {start, 409, "installation_not_approved", "Denied(StateConflict)"},
      {claim, 403, "installation_not_approved", "Denied(AccessDenied)"},
      {claim, 404, "control_session_invalid", "Denied(EndpointUnavailable)"},
      {claim, 408, "", "Unavailable { retry_after_seconds: 9 }"},
      {claim, 429, "", "Unavailable { retry_after_seconds: 9 }"},
      {settlement, 409, "control_listing_settlement_not_recorded", "Denied(ObservationNotRecorded)"},
      {observed, 409, "control_unknown_resolution_inconclusive", "Denied(ObservationNotRecorded)"},
      {claim, 409, "control_listing_settlement_not_recorded", "Denied(StateConflict)"},
      {observed, 409, "control_listing_settlement_not_recorded", "Denied(StateConflict)"},
      {settlement, 409, "control_unknown_resolution_inconclusive", "Denied(StateConflict)"},
      {settlement + "/", 409, "control_listing_settlement_not_recorded", "Denied(StateConflict)"},
      {settlement + "?x=1", 409, "control_listing_settlement_not_recorded",
       "Denied(StateConflict)"},
      {"https://other.host:8443" + std::string(kSettlementRecoverPath), 409,
       "control_listing_settlement_not_recorded", "Denied(ObservationNotRecorded)"},
      {claim, 409, "", "Denied(StateConflict)"},
      {claim, 503, "rental_service_disabled", "Denied(ServiceDisabled)"},
      {claim, 503, "update_service_disabled", "Denied(ServiceDisabled)"},
      {claim, 503, "control_service_disabled", "Denied(ServiceDisabled)"},
      {claim, 503, "update_policy_unconfigured", "Denied(ServiceDisabled)"},
      {claim, 503, "update_policy_signing_unconfigured", "Denied(ServiceDisabled)"},
      {claim, 503, "UPDATE_POLICY_UNCONFIGURED", "Unavailable { retry_after_seconds: 9 }"},
      {claim, 503, "", "Unavailable { retry_after_seconds: 9 }"},
      {claim, 400, "", "Denied(RequestRejected)"},
      {claim, 422, "control_session_invalid", "Denied(RequestRejected)"},
      {claim, 499, "", "Denied(RequestRejected)"},
      {claim, 500, "", "Unavailable { retry_after_seconds: 9 }"},
      {claim, 599, "", "Unavailable { retry_after_seconds: 9 }"},
      {claim, 100, "", "InvalidResponse"},
      {claim, 200, "", "InvalidResponse"},
      {claim, 204, "", "InvalidResponse"},
      {claim, 302, "", "InvalidResponse"},
      {claim, 600, "", "InvalidResponse"},
  };
  for (const auto& c : cases) {
    // A hint of 9 goes in with each row and comes out in the Unavailable rows alone, which shows
    // that the other results carry no hint in their text.
    EXPECT_EQ(transport_error_text(classify_service_error(c.address, c.status, c.code, 9)),
              c.expected)
        << c.status << " " << c.code << " " << c.address;
  }
}

}  // namespace
}  // namespace bw
