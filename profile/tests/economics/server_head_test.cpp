/*
 * Checks which server heads are valid and how they are read from JSON and written back. There are
 * two readers: server_head_from_json takes a server's reply, ignores what it cannot use and then
 * validates, while read_server_head takes a stored head, refuses anything unexpected and leaves
 * validation to its caller. A head written by server_head_to_value must come back equal through
 * the strict reader.
 */
#include "profile/economics/server_head.h"

#include <gtest/gtest.h>

#include "core/json/strict_json.h"

namespace bw::economics {
namespace {

const std::string kHeadDigest(64, 'a');

// All four digests may be the same text, because validation looks at the form of each and not at
// how they relate.
ServerHead complete() { return ServerHead{3, kHeadDigest, kHeadDigest, kHeadDigest, kHeadDigest}; }

// A head has either all five members or none, with a revision of at least 1 and digests of 64
// lowercase hex digits.
TEST(ServerHead, OnlyTheEmptyAndTheCompleteShapesAreValid) {
  struct Case {
    const char* name;
    ServerHead head;
    bool valid;
  };
  ServerHead upper = complete();
  // 63 letters and one capital make 64 characters, so the length is right and only the case is
  // wrong.
  upper.owner_document_digest = std::string(63, 'a') + "A";
  ServerHead short_digest = complete();
  short_digest.commercial_policy_digest = std::string(63, 'a');
  ServerHead missing_digest = complete();
  missing_digest.effective_settings_digest.reset();
  ServerHead revision_zero = complete();
  revision_zero.revision = 0;
  ServerHead digests_only = complete();
  digests_only.revision.reset();
  const Case cases[] = {
      {"empty", ServerHead{}, true},
      {"complete", complete(), true},
      {"uppercase hex letter", upper, false},
      {"63-character digest", short_digest, false},
      {"one digest absent", missing_digest, false},
      {"revision 0", revision_zero, false},
      {"digests without revision", digests_only, false},
      {"revision alone", ServerHead{7, {}, {}, {}, {}}, false},
  };
  for (const Case& c : cases) {
    auto verdict = validate_server_head(c.head);
    EXPECT_EQ(verdict.ok(), c.valid) << c.name;
    if (!verdict.ok()) {
      EXPECT_EQ(verdict.error().kind, ProfileErrorKind::Binding) << c.name;
    }
  }
}

TEST(ServerHead, FromAReplyUnusableMembersCountAsAbsent) {
  // The members stand without braces so that each case can add its own revision, or none.
  const std::string digests = R"("economics_reference":")" + kHeadDigest + R"(","owner_document_digest":")" +
                              kHeadDigest + R"(","effective_settings_digest":")" + kHeadDigest +
                              R"(","commercial_policy_digest":")" + kHeadDigest + R"(")";
  struct Case {
    std::string reply;
    bool valid;
  };
  // Dropping an unusable member can leave a partial head, which is then refused: "4", -4 and 4.0
  // all leave four digests without a revision. The first case leaves nothing at all, which is the
  // valid empty head. An array is refused outright and does not pass as empty.
  const Case cases[] = {
      {R"({"decision":"missing"})", true},
      {"{" + digests + R"(,"revision":4,"decision":"current","extra":[1]})", true},
      {"{" + digests + R"(,"revision":"4"})", false},
      {"{" + digests + R"(,"revision":-4})", false},
      {"{" + digests + R"(,"revision":4.0})", false},
      {"{" + digests + R"(,"revision":0})", false},
      {R"({"revision":4,"economics_reference":7})", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    auto tree = parse_bounded_json(c.reply);
    // Makes sure the text is good JSON, so that a refusal below comes from the head reader and not
    // from the parser.
    ASSERT_TRUE(tree.has_value()) << c.reply;
    auto head = server_head_from_json(*tree);
    EXPECT_EQ(head.ok(), c.valid) << c.reply;
    if (!head.ok()) {
      EXPECT_EQ(head.error().kind, ProfileErrorKind::Binding) << c.reply;
    }
  }
  auto full = server_head_from_json(*parse_bounded_json("{" + digests + R"(,"revision":4})"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, (ServerHead{4, kHeadDigest, kHeadDigest, kHeadDigest, kHeadDigest}));
}

TEST(ServerHead, AStoredHeadIsReadStrictlyAndWrittenWithAllFiveMembers) {
  auto all_null = read_server_head(*parse_strict_json(
      R"({"revision":null,"economics_reference":null,"owner_document_digest":null,)"
      R"("effective_settings_digest":null,"commercial_policy_digest":null})"));
  ASSERT_TRUE(all_null.ok());
  EXPECT_EQ(*all_null, ServerHead{});
  EXPECT_TRUE(validate_server_head(*all_null).ok());

  // Read but not validated: the replay validates.
  auto partial = read_server_head(*parse_strict_json(R"({"revision":0})"));
  ASSERT_TRUE(partial.ok());
  // Members missing from a stored head read as absent, and the 0 is kept as it stands.
  EXPECT_EQ(partial->revision, 0U);

  // A wrong type or a negative revision, which a reply may carry as if absent, is an error in a
  // stored head, and so is an unknown member.
  for (const char* refused : {R"({"revision":1,"extra":null})", R"({"revision":"1"})",
                              R"({"revision":-1})", R"({"owner_document_digest":5})", "[]",
                              "null"}) {
    EXPECT_FALSE(read_server_head(*parse_strict_json(refused)).ok()) << refused;
  }
  // The same extra member that a reply may carry.
  EXPECT_TRUE(server_head_from_json(*parse_strict_json(R"({"extra":null})")).ok());

  // Absent members are written as null and not left out, in alphabetical order, so equal heads
  // give equal text.
  EXPECT_EQ(server_head_to_value(ServerHead{}).dump(),
            R"({"commercial_policy_digest":null,"economics_reference":null,)"
            R"("effective_settings_digest":null,"owner_document_digest":null,"revision":null})");
  auto round = read_server_head(server_head_to_value(complete()));
  ASSERT_TRUE(round.ok());
  EXPECT_EQ(*round, complete());
}

}  // namespace
}  // namespace bw::economics
