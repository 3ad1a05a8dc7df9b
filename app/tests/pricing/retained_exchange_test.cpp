// One signed pricing request kept before it is sent, against the fake
// service: completed with its reply, or left pending with its exact bytes
// when the service does not complete.

#include "app/pricing/retained_exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/tests/pricing/service_profile_fixture.h"

namespace bw {
namespace {

using testing::ServiceFault;
using testing::ServiceFaultKind;


class RetainedExchange : public pricing_service_test::ServiceProfile {};

TEST_F(RetainedExchange, ARequestIsStoredSentOnceAndCompletedWithItsReply) {
  const Pending request = challenge();
  auto reply = retain_pending_pricing_request(*handle_, *client_, request);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(stored_reply(request), reply->text);
  ASSERT_EQ(service_->accepted("pricing_challenge").size(), 1u);
  auto pending = list_pending_pricing_requests(*handle_);
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
}

TEST_F(RetainedExchange, AnUncompletedExchangeLeavesTheExactRequestPending) {
  for (ServiceFault fault : {ServiceFault::of(ServiceFaultKind::RecordThenDrop),
                             ServiceFault::refusal(503, "control_unavailable"),
                             ServiceFault::of(ServiceFaultKind::BadSignature)}) {
    SCOPED_TRACE(static_cast<int>(fault.kind));
    service_->fail_next("pricing_challenge", fault);
    const Pending request = challenge();
    auto reply = retain_pending_pricing_request(*handle_, *client_, request);
    ASSERT_FALSE(reply.ok());
    EXPECT_FALSE(reply.error().error);
    EXPECT_EQ(reply.error().message, kServiceDidNotComplete);
    auto kept = read_pending_pricing_request(*handle_, pending_request_id(request));
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(*kept);
    EXPECT_EQ((*kept)->request, request.request);  // the same signed bytes, never re-signed
  }
}

}  // namespace
}  // namespace bw
