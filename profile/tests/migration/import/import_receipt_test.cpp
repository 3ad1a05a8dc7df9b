/*
 * Seals the targets of a publication ledger into a materialization record and reads it back under
 * the same source fingerprint. The record lives in the journals directory and keeps the ledger's
 * order, so writing it again succeeds only while fingerprint, targets and order agree. The other
 * tests put handwritten text at the record's path to pin down which shapes the reader takes, and
 * build an oversized receipt to check the writer's bound.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "profile/migration/import/import_receipt.h"
#include "profile/tests/migration/import/import_publication_fixture.h"

namespace bw {
namespace {

using backup_test::PublicationFixture;

const std::string kReceiptFingerprint(64, 'c');

// Two published files in one ledger.
PublicationLedger published(const PublicationFixture& f) {
  auto ledger = f.ledger();
  EXPECT_TRUE(f.publish(ledger));
  testing::write_text_file(f.dir.sub("source/local-miners-v1.json"), "[]");
  auto miners = open_file_exclusive_read(f.dir.sub("source/local-miners-v1.json")).value();
  // The expected size 2 and the digest both describe the text "[]" written above. The returned
  // ledger goes on holding this target and the database published before it.
  EXPECT_TRUE(publish_import_file(miners, f.profile + "/local-miners-v1.json", 2, sha256_hex("[]"), "local_miners",
                                  ledger, system_random()));
  return ledger;
}

TEST(ImportReceipt, SealsOnceAndAnIdenticalRecordCountsAsWritten) {
  PublicationFixture f;
  auto ledger = published(f);
  ASSERT_TRUE(write_import_materialization(f.profile, kReceiptFingerprint, ledger));
  // Repeating the write with the same ledger is a success, so an import interrupted after sealing
  // can run this step again.
  ASSERT_TRUE(write_import_materialization(f.profile, kReceiptFingerprint, ledger));
  auto read = read_import_materialization(f.profile, kReceiptFingerprint);
  ASSERT_TRUE(read) << int(read.error().kind);
  ASSERT_EQ(read->receipt.targets.size(), 2U);
  // Targets come back in the order they were published, the database first.
  EXPECT_EQ(read->receipt.targets[0].role, "customer_database");
  EXPECT_EQ(read->receipt.targets[1].binding.resolved_path, f.profile + "/local-miners-v1.json");

  // The same targets in another order, or another fingerprint, disagree.
  std::swap(ledger.targets[0], ledger.targets[1]);
  // The two lists run in parallel, with one index describing one file in both. Swapping both keeps
  // each target with its open file, so only the order differs from the sealed record.
  std::swap(ledger.open_targets[0], ledger.open_targets[1]);
  EXPECT_EQ(write_import_materialization(f.profile, kReceiptFingerprint, ledger).error().kind,
            StorageErrorKind::Changed);
  EXPECT_EQ(read_import_materialization(f.profile, std::string(64, 'd')).error().kind, StorageErrorKind::Changed);
}

TEST(ImportReceipt, ReaderRefusesEveryOtherShape) {
  PublicationFixture f;
  const std::string path = f.journals + "/profile-import-materialization.json";
  const std::string binding_a = R"({"volume_serial":1,"file_index":2,"resolved_path":"/p/a"})";
  const std::string binding_b = R"({"volume_serial":1,"file_index":3,"resolved_path":"/p/b"})";
  // The object is left open here; each case appends its own members and the closing brace.
  const std::string head =
      R"({"schema":1,"kind":"legacy_copy_import_materialization","source_fingerprint":")" + kReceiptFingerprint + "\"";
  struct Case {
    std::string text;
    bool accepted;
  };
  // Besides extra, missing and repeated members, the refused rows cover an empty target list, one
  // role used twice, one file bound to two roles, a role with a dot and a path that is not
  // absolute. The first row also shows that a trailing newline is accepted.
  const Case cases[] = {
      {head + R"(,"targets":[{"role":"a","binding":)" + binding_a + "}]}\n", true},
      {head + R"(,"targets":[{"role":"a","binding":)" + binding_a + R"(}],"extra":1})", false},
      {head + "}", false},
      {head + R"(,"schema":1,"targets":[{"role":"a","binding":)" + binding_a + "}]}", false},
      {head + R"(,"targets":[])" + "}", false},
      {head + R"(,"targets":[{"role":"a","binding":)" + binding_a + R"(},{"role":"a","binding":)" + binding_b + "}]}",
       false},
      {head + R"(,"targets":[{"role":"a","binding":)" + binding_a + R"(},{"role":"b","binding":)" + binding_a + "}]}",
       false},
      {head + R"(,"targets":[{"role":"a.b","binding":)" + binding_a + "}]}", false},
      // A target and its binding may take the positional form of every binding record.
      {head + R"(,"targets":[["a",[1,2,"/p/a"]]]})", true},
      {head + R"(,"targets":[{"role":"a","binding":{"volume_serial":1,"file_index":2,"resolved_path":"p/a"}}]})",
       false},
  };
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    testing::write_text_file(path, c.text);
    auto read = read_import_materialization(f.profile, kReceiptFingerprint);
    EXPECT_EQ(read.ok(), c.accepted) << c.text;
    if (!c.accepted) {
      // Malformed content and a foreign fingerprint give the same kind, so a caller cannot tell
      // them apart by kind.
      EXPECT_EQ(read.error().kind, StorageErrorKind::Changed) << c.text;
    }
  }
}

TEST(ImportReceipt, ARecordPastItsBoundIsALimitBeforeAnyFileIsMade) {
  ImportReceipt receipt{1, std::string(kImportReceiptKind), kReceiptFingerprint, {}};
  for (int i = 0; i < 300; ++i) {
    // Roles and file indexes all differ, so size is the only reason to refuse. The paths alone
    // take 300 x 103 = 30900 bytes, and the member names carry the text well past the bound.
    receipt.targets.push_back({"r" + std::to_string(i), {1, static_cast<std::uint64_t>(i), "/p/" + std::string(100, 'x')}});
  }
  auto refused = write_import_receipt(receipt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Limit);
  // The reported need is the bound of 32768 plus one, not the full length of the record.
  EXPECT_EQ(refused.error().needed, 32769U);
}

}  // namespace
}  // namespace bw
