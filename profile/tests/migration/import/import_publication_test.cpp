/*
 * Publishes small source files into a profile directory through a ledger and checks what is left
 * on disk: the destination, the publish intent in the journals directory, and the temporaries. The
 * ledger is the shared state, since it lists the published targets and keeps them open, so a
 * second ledger is refused until the first is dropped. Other cases feed in bad arguments,
 * conflicting destinations and a source of the wrong length, and the last one checks the text form
 * of the intent itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "profile/tests/migration/import/import_publication_fixture.h"

namespace bw {
namespace {

using backup_test::PublicationFixture;

// A failed stat gives 0, so two missing paths would compare equal; the callers first assert that
// the publication succeeded.
std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

TEST(ImportPublication, PublishesJournalsAndRegistersAndARerunVerifiesWithoutCopying) {
  PublicationFixture f;
  auto ledger = f.ledger();
  ASSERT_TRUE(f.publish(ledger));
  // While the ledger holds the target, nobody else may take it.
  auto held_elsewhere = f.ledger();
  EXPECT_EQ(f.publish(held_elsewhere).error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(testing::read_text_file(f.destination), f.content);
  ASSERT_EQ(ledger.targets.size(), 1U);
  EXPECT_EQ(ledger.targets[0].role, "customer_database");
  EXPECT_EQ(ledger.targets[0].path, f.destination);
  EXPECT_TRUE(f.temporaries().empty());
  auto intent = read_import_publish_intent(testing::read_text_file(f.journals + "/profile-import-publish-customer_database.json"));
  ASSERT_TRUE(intent);
  // The intent names the temporary by inode, and the destination has that same inode: the
  // temporary became the destination instead of being copied again.
  EXPECT_EQ(intent->temporary.file_index, inode_of(f.destination));
  EXPECT_EQ(intent->bytes, f.content.size());

  const auto inode = inode_of(f.destination);
  // Replacing the ledger releases its hold on the target. Without this the rerun would get the
  // same Platform refusal as the second ledger above.
  ledger = PublicationLedger{};
  auto again = f.ledger();
  ASSERT_TRUE(f.publish(again));
  // An unchanged inode shows that the rerun accepted the file already in place, as a fresh copy
  // would have been a new file.
  EXPECT_EQ(inode_of(f.destination), inode);
  EXPECT_TRUE(f.temporaries().empty());
  // One role is registered once.
  EXPECT_EQ(register_published_target(again, "customer_database", open_file_shared_read(f.destination).value()).error().kind,
            StorageErrorKind::Changed);
}

TEST(ImportPublication, AnEmptyFileIsPublished) {
  PublicationFixture f;
  testing::write_text_file(f.source_path, "");
  auto ledger = f.ledger();
  auto held = f.source();
  // An expected size of 0 is a valid request and still goes through the whole publication.
  ASSERT_TRUE(publish_import_file(held, f.profile + "/local-miners-v1.json", 0, sha256_hex(""), "local_miners", ledger,
                                  system_random()));
  EXPECT_EQ(testing::read_text_file(f.profile + "/local-miners-v1.json"), "");
}

TEST(ImportPublication, RefusesArgumentsBeforeOpeningAnything) {
  PublicationFixture f;
  const std::string digest = sha256_hex(f.content);
  std::string upper = digest;
  // The kind tells the two refusals apart: a digest in the wrong form is InvalidRequest, while
  // content that differs from a well-formed digest would be Changed.
  upper[0] = 'A';
  struct Case {
    std::uint64_t bytes;
    std::string sha256;
    std::string role;
  };
  // Each row breaks one argument and keeps the others good: one byte over the size bound, an
  // uppercase digest digit, a role of 129 characters where 128 is the longest allowed, and a dot
  // in the role.
  const Case cases[] = {{kMaxPublishedFileBytes + 1, digest, "r"},
                        {f.content.size(), upper, "r"},
                        {f.content.size(), digest, std::string(129, 'r')},
                        {f.content.size(), digest, "a.b"}};
  for (const auto& c : cases) {
    auto ledger = f.ledger();
    auto held = f.source();
    EXPECT_EQ(publish_import_file(held, f.destination, c.bytes, c.sha256, c.role, ledger, system_random()).error().kind,
              StorageErrorKind::InvalidRequest);
  }
  EXPECT_FALSE(std::filesystem::exists(f.destination));
  EXPECT_TRUE(f.temporaries().empty());
}

TEST(ImportPublication, DisagreementsAreChangedAndRepairNothing) {
  {
    PublicationFixture f;  // a destination without an intent
    testing::write_text_file(f.destination, "someone else's");
    auto ledger = f.ledger();
    EXPECT_EQ(f.publish(ledger).error().kind, StorageErrorKind::Changed);
    EXPECT_EQ(testing::read_text_file(f.destination), "someone else's");
  }
  {
    PublicationFixture f;  // a destination that is a source
    // A hard link makes the destination the very file being read, so the content agrees although
    // there is no separate copy.
    ASSERT_EQ(::link(f.source_path.c_str(), f.destination.c_str()), 0);
    auto ledger = f.ledger();
    EXPECT_EQ(f.publish(ledger).error().kind, StorageErrorKind::Changed);
  }
  {
    PublicationFixture f;  // a source longer than expected
    auto ledger = f.ledger();
    auto held = f.source();
    // The digest is that of the full content, but the size is one byte short, so the extra byte in
    // the source is what disagrees.
    EXPECT_EQ(publish_import_file(held, f.destination, f.content.size() - 1, sha256_hex(f.content), "r", ledger,
                                  system_random())
                  .error()
                  .kind,
              StorageErrorKind::Changed);
    EXPECT_FALSE(std::filesystem::exists(f.destination));
    EXPECT_EQ(f.temporaries().size(), 1U);  // left where it is
  }
}

TEST(ImportPublication, IntentRecordRoundTripsAndRefusesOtherShapes) {
  ImportPublishIntent intent;
  intent.role = "selector";
  intent.temporary = {1, 2, "/p/.brackenway-import-selector-x-credential-location.json.tmp"};
  intent.destination = "/p/credential-location.json";
  intent.bytes = 10;
  intent.sha256 = std::string(64, 'a');
  auto text = write_import_publish_intent(intent);
  ASSERT_TRUE(text);
  // The first 47 bytes are pinned literally, which fixes the order of the leading members as well
  // as their values.
  EXPECT_EQ(text->substr(0, 47), R"({"schema":1,"kind":"legacy_copy_import_publish")");
  auto read = read_import_publish_intent(*text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->temporary.resolved_path, intent.temporary.resolved_path);
  EXPECT_FALSE(read_import_publish_intent(text->substr(0, text->size() - 1) + R"(,"extra":1})"));
  // Missing members are refused, not filled in with defaults.
  EXPECT_FALSE(read_import_publish_intent(R"({"schema":1})"));
  // The path alone is 40000 bytes, which takes the record past the writer's bound, so the writer
  // gives an error and no text.
  intent.destination = std::string(40000, 'x');
  EXPECT_EQ(write_import_publish_intent(intent).error().kind, StorageErrorKind::Limit);
}

}  // namespace
}  // namespace bw
