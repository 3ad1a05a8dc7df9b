/*
 * Drives the owner-economics operations on a profile handle for one rig: a local save, a prepared
 * put, its completion by a service reply, and an observed get. A write names the generation it
 * expects and a success moves the profile on by one, so the numbers passed down a test follow the
 * order of its calls. Results are read back through the rig's view, which holds the local
 * document's digest, the service head and an open put, and from which acknowledgement is decided.
 */
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/economics/economics_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/economics/server_head.h"
#include "profile/tests/economics/economics_fixture.h"
#include "profile/tests/operations/side/side_operations_fixture.h"

namespace bw {
namespace {

namespace test = economics::test;
using economics::RigEconomicsView;
using side_ops_test::profile_kind;

class EconomicsOps : public side_ops_test::SideOperations {
 protected:
  StorageResult<ProfileState> save_locally(ProfileHandle& handle, std::uint64_t expected,
                                           OwnerEconomicsWire document = econ_test::owner_document()) {
    // The callback borrows `document`, a parameter of this method, so it must have run by the time
    // the commit call returns.
    return commit_economics_event(handle, expected, key(),
                                  [&document](SqliteConnection& db, const economics::EconomicsWriteFrame& frame) {
                                    return economics::append_local_economics(db, frame, document, test::kRig,
                                                                             test::kAt);
                                  });
  }
  StorageResult<ProfileState> complete(ProfileHandle& handle, std::uint64_t expected, const PendingEconomics& put,
                                       const Json& reply) {
    // The bytes and the parsed value in the reply come from the same JSON, so they agree. The
    // time, kAt + 2, falls after the preparation at kAt + 1.
    const std::string bytes = reply.dump();
    return record_completed_economics_put(handle, expected, put, economics::EconomicsReply{bytes_of(bytes), reply},
                                          key(), test::kAt + 2);
  }
  // A missing view fails the test but yields an empty one instead of dereferencing nothing, so the
  // caller's remaining checks still run.
  RigEconomicsView view(ProfileHandle& handle) {
    auto loaded = load_owner_economics(handle, test::kRig);
    EXPECT_TRUE(loaded.ok() && loaded->has_value());
    return loaded.ok() && *loaded ? **loaded : RigEconomicsView{};
  }
  // Digest of the document that save_locally writes by default; a service head built with it
  // matches the local economics.
  const std::string owner_digest_ = test::digest_of(econ_test::owner_document());
};

TEST_F(EconomicsOps, AnExchangeIsPreparedOnceAndAcknowledgedByItsCompletion) {
  ProfileHandle handle = make_handle("issuer", "acct-1");
  auto never = load_owner_economics(handle, test::kRig);
  ASSERT_TRUE(never.ok());
  EXPECT_FALSE(never->has_value());
  // A rig id with a leading zero is refused, whereas a well-formed rig without economics loads
  // successfully and holds no value.
  EXPECT_EQ(profile_kind(load_owner_economics(handle, "012")), ProfileErrorKind::Binding);
  EXPECT_TRUE(handle.usable());

  const PendingEconomics& put = test::put_request();
  // Generation 0 is current here, so the refusal comes from the missing local save. After the save
  // the profile stands at 1, and the same call is stale instead.
  EXPECT_EQ(profile_kind(record_prepared_economics_put(handle, 0, put, key(), test::kAt)), ProfileErrorKind::Binding);
  ASSERT_TRUE(save_locally(handle, 0).ok());
  // A stale generation writes nothing.
  EXPECT_EQ(profile_kind(record_prepared_economics_put(handle, 0, put, key(), test::kAt)),
            ProfileErrorKind::Conflict);
  ASSERT_TRUE(record_prepared_economics_put(handle, 1, put, key(), test::kAt + 1).ok());
  // The generation is right this time; what stops a second put is the one still open.
  EXPECT_EQ(profile_kind(record_prepared_economics_put(handle, 2, put, key(), test::kAt + 1)),
            ProfileErrorKind::Pending);
  EXPECT_TRUE(view(handle).pending_put.has_value());
  EXPECT_FALSE(economics_acknowledged(view(handle)));

  const Json reply = economics::server_head_to_value(test::complete_head(owner_digest_));
  // Generation 2 is current, so the conflict lies in the put, which is not the one recorded above.
  // The refusal writes nothing, and the right put still completes at 2.
  EXPECT_EQ(profile_kind(complete(handle, 2, econ_test::put_record(5), reply)), ProfileErrorKind::Conflict);
  EXPECT_TRUE(handle.usable());
  auto completed = complete(handle, 2, put, reply);
  ASSERT_TRUE(completed.ok());
  EXPECT_EQ(completed->snapshot.generation, 3U);
  ASSERT_TRUE(completed->snapshot.document.economics_journal_head.has_value());
  EXPECT_TRUE(economics_acknowledged(view(handle)));

  // A local save of other economics is not acknowledged yet.
  ASSERT_TRUE(save_locally(handle, 3, econ_test::owner_document("10")).ok());
  // The service head still names the first document's digest while the local digest is now that of
  // the new one.
  EXPECT_FALSE(economics_acknowledged(view(handle)));
}

TEST_F(EconomicsOps, AnObservedGetRecordsTheServiceHead) {
  ProfileHandle handle = make_handle("issuer", "acct-1");
  const Json reply = economics::server_head_to_value(test::complete_head(std::string(64, 'd')));
  const std::string bytes = reply.dump();
  const economics::EconomicsReply answer{bytes_of(bytes), reply};
  // A put's request cannot stand in for a get. The refusal leaves generation 0 in place for the
  // real get, which needs no local save before it.
  EXPECT_EQ(profile_kind(record_observed_economics_get(handle, 0, test::put_request(), answer, key(), test::kAt)),
            ProfileErrorKind::Binding);
  ASSERT_TRUE(record_observed_economics_get(handle, 0, test::get_request(), answer, key(), test::kAt).ok());
  EXPECT_EQ(view(handle).server, test::complete_head(std::string(64, 'd')));
}

// The base view is acknowledged and each later case spoils one thing, so a failure points at a
// single condition.
TEST_F(EconomicsOps, AcknowledgementNeedsMatchingDigestsAndNoOpenPut) {
  RigEconomicsView base;
  base.owner_document_digest = owner_digest_;
  base.server = test::complete_head(owner_digest_);
  struct Case {
    const char* what;
    void (*edit)(RigEconomicsView&);
    bool acknowledged;
  };
  const Case cases[] = {
      {"matching", [](RigEconomicsView&) {}, true},
      {"put open", [](RigEconomicsView& v) { v.pending_put = test::put_request(); }, false},
      {"no local digest", [](RigEconomicsView& v) { v.owner_document_digest.reset(); }, false},
      {"no service head", [](RigEconomicsView& v) { v.server.reset(); }, false},
      {"service head without digests", [](RigEconomicsView& v) { v.server = economics::ServerHead{}; }, false},
      {"other digest", [](RigEconomicsView& v) { v.server->owner_document_digest = std::string(64, '0'); }, false},
  };
  for (const Case& c : cases) {
    // Edited on a copy, so that one case's change does not carry over into the next.
    RigEconomicsView v = base;
    c.edit(v);
    EXPECT_EQ(economics_acknowledged(v), c.acknowledged) << c.what;
  }
}

}  // namespace
}  // namespace bw
