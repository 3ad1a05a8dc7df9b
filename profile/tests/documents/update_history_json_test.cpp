/*
 * Pins the JSON form of an update history in both directions. Histories from the fixture are
 * written to text, compared with literal fragments, read back and written again. The writer has
 * one fixed form, while the reader also takes other member orders, a null record beside an
 * unobserved state, and texts without the two windows_x64 groups. The refusal table marks where
 * that tolerance ends, by changing a parsed full history one case at a time.
 */
#include "profile/documents/update_history_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "profile/tests/documents/update_history_fixture.h"

namespace bw::update_test {
namespace {

// The four slots of a group in written order, audience before channel. An unobserved slot is
// written without a record member.
constexpr const char* kUnobservedGroup =
    R"({"public_stable":{"state":"unobserved"},"public_preview":{"state":"unobserved"},)"
    R"("owner_stable":{"state":"unobserved"},"owner_preview":{"state":"unobserved"}})";

TEST(UpdateHistoryJson, NewHistoryIsWrittenWithAllSixMembers) {
  const std::string group = kUnobservedGroup;
  // The same group text is expected twice, since the release and policy groups use the same four
  // keys.
  EXPECT_EQ(written(UpdateHistory{}),
            R"({"windows_stable":{"state":"unobserved"},"windows_preview":{"state":"unobserved"},)"
            R"("linux_stable":{"state":"unobserved"},"linux_preview":{"state":"unobserved"},)"
            R"("windows_x64":)" +
                group + R"(,"windows_x64_policy":)" + group + "}");
}

TEST(UpdateHistoryJson, ObservedRecordsAreWrittenInDeclaredOrder) {
  // Fills one first-version slot and the owner_stable slot of both groups, leaving the others
  // unobserved so that the searches below have few records to match.
  UpdateHistory history;
  history.linux_preview = high_water(UpdateTarget::LinuxX86_64, UpdateChannel::Preview);
  history.windows_x64.by_slot[x64_slot_index(UpdateAudience::Owner, UpdateChannel::Stable)] =
      release(UpdateAudience::Owner);
  history.windows_x64_policy.by_slot[x64_slot_index(UpdateAudience::Owner, UpdateChannel::Stable)] =
      policy(UpdateAudience::Owner);
  const std::string text = written(history);
  EXPECT_NE(text.find(R"("linux_preview":{"state":"observed","record":{"schema_version":1,)"
                      R"("target":"linux-x86_64","channel":"preview","revision":5,)"
                      R"("latest_version":"1.4.0","minimum_version":"1.2.0","manifest_sha256":")" +
                      kManifest + R"(","reason":"Security fix"}})"),
            std::string::npos);
  // The key owner_stable occurs in both groups, so the type text inside the record is what tells
  // the release from the policy searched for next.
  EXPECT_NE(text.find(R"("owner_stable":{"state":"observed","record":{"type":)"
                      R"("brackenway-release-high-water-v2","schema_version":2,)"
                      R"("target":"windows-x86_64","channel":"stable","audience":"owner",)"
                      R"("release_id":"rel-1-4-0","version":"1.4.0","descriptor_sha256":")" +
                      kDescriptor + R"("}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("owner_stable":{"state":"observed","record":{"type":)"
                      R"("brackenway-update-policy-high-water-v2","schema_version":2,)"
                      R"("target":"windows-x86_64","channel":"stable","audience":"owner",)"
                      R"("policy_revision":3,"latest_version":"1.4.0","minimum_version":"1.2.0",)"
                      R"("release_id":"rel-1-4-0","descriptor_sha256":")" +
                      kDescriptor + R"(","reason":"Routine update"}})"),
            std::string::npos);
}

TEST(UpdateHistoryJson, StoredHistoriesReadAndWriteBackByteForByte) {
  // Covers both ends, a history with no slot observed and one with no slot left unobserved.
  for (const UpdateHistory& history : {UpdateHistory{}, full_history()}) {
    const std::string text = written(history);
    auto read = read_text(text);
    // Must stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_EQ(*read, history);
    EXPECT_EQ(written(*read), text);
  }
  // Non-ASCII stays UTF-8 and quotes are escaped.
  EXPECT_NE(written(full_history()).find("Caf\xC3\xA9 \\\"preview\\\""), std::string::npos);
}

TEST(UpdateHistoryJson, EarlierTextsGainTheWindowsX64Groups) {
  // Holds only the four first-version slots, out of written order, two of them with an explicit
  // null record. It must equal a new history, and writing it drops the nulls and adds both groups.
  const std::string earlier =
      R"({"linux_preview":{"state":"unobserved"},"windows_stable":{"record":null,"state":"unobserved"},)"
      R"("windows_preview":{"state":"unobserved"},"linux_stable":{"state":"unobserved","record":null}})";
  auto read = read_text(earlier);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, UpdateHistory{});
  EXPECT_EQ(written(*read), written(UpdateHistory{}));
}

TEST(UpdateHistoryJson, RecordBeforeStateReadsTheSame) {
  const Json tree = Json::parse(written(full_history()));
  // nlohmann writes members sorted, so "record" comes before "state".
  const std::string reordered = tree.dump();
  // Confirms that the dump really has the order under test. If the library kept members in written
  // order, the test would pass without trying anything new.
  ASSERT_LT(reordered.find(R"("record")"), reordered.find(R"("state")"));
  auto read = read_text(reordered);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, full_history());
}

TEST(UpdateHistoryJson, FormRefusals) {
  using J = Json&;
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // A windows_x64 group may be absent, as the earlier texts show, but may not be null, and a
  // first-version slot may be neither. 4294967296 is 2^32, one more than 32 unsigned bits hold;
  // cut down to 32 bits it would become 0 and lose its true value.
  const Case cases[] = {
      {"first-version slot missing", [](J u) { u.erase("linux_preview"); }},
      {"first-version slot null", [](J u) { u["windows_stable"] = nullptr; }},
      {"windows_x64 null", [](J u) { u["windows_x64"] = nullptr; }},
      {"windows_x64_policy null", [](J u) { u["windows_x64_policy"] = nullptr; }},
      {"extra member in updates",
       [](J u) {
         // The library turns a braced list of pairs that start with a string into an object, so
         // this adds a well-formed unobserved slot whose name alone is unknown.
         u["macos_stable"] = {{"state", "unobserved"}};
       }},
      {"group key missing", [](J u) { u["windows_x64"].erase("owner_preview"); }},
      {"extra group key",
       [](J u) {
         // Copies a valid slot under an unknown key, so nothing but the key can cause the refusal.
         u["windows_x64_policy"]["owner_beta"] = u["windows_x64_policy"]["owner_preview"];
       }},
      {"group slot null", [](J u) { u["windows_x64"]["public_stable"] = nullptr; }},
      {"third slot member", [](J u) { u["windows_stable"]["note"] = "x"; }},
      {"state missing", [](J u) { u["linux_stable"].erase("state"); }},
      {"state capitalised", [](J u) { u["linux_stable"]["state"] = "Observed"; }},
      {"state not a text", [](J u) { u["linux_stable"]["state"] = 1; }},
      {"observed without record", [](J u) { u["linux_stable"].erase("record"); }},
      {"observed with null record",
       [](J u) { u["windows_x64"]["owner_stable"]["record"] = nullptr; }},
      {"unobserved with a record", [](J u) { u["linux_stable"]["state"] = "unobserved"; }},
      {"unobserved with empty object",
       [](J u) {
         // An empty object is not null: a null record beside an unobserved state is read, but an
         // object there is refused even with no members.
         u["windows_x64_policy"]["public_stable"] = {{"state", "unobserved"},
                                                     {"record", Json::object()}};
       }},
      {"extra record member", [](J u) { u["windows_preview"]["record"]["audience"] = "public"; }},
      {"v2 record extra member",
       [](J u) { u["windows_x64"]["public_preview"]["record"]["reason"] = "abc"; }},
      {"record member missing",
       [](J u) { u["windows_x64_policy"]["owner_stable"]["record"].erase("reason"); }},
      {"record member null",
       [](J u) { u["windows_x64"]["owner_stable"]["record"]["version"] = nullptr; }},
      {"schema_version above 32 bits",
       [](J u) { u["linux_stable"]["record"]["schema_version"] = 4294967296ULL; }},
      {"negative revision", [](J u) { u["linux_stable"]["record"]["revision"] = -1; }},
      {"negative policy revision",
       [](J u) { u["windows_x64_policy"]["owner_stable"]["record"]["policy_revision"] = -3; }},
      {"revision as text", [](J u) { u["linux_stable"]["record"]["revision"] = "5"; }},
      {"unknown target", [](J u) { u["linux_stable"]["record"]["target"] = "linux-arm64"; }},
      {"channel capitalised",
       [](J u) { u["windows_x64"]["public_stable"]["record"]["channel"] = "Stable"; }},
      {"audience as object",
       [](J u) {
         // Becomes an object with the single member "public", so the right word appears as a key
         // and not as the text value.
         u["windows_x64"]["public_stable"]["record"]["audience"] = {{"public", nullptr}};
       }},
      {"text as number", [](J u) { u["linux_stable"]["record"]["reason"] = 7; }},
      {"group as array", [](J u) { u["windows_x64"] = Json::array(); }},
      {"updates as array", [](J u) { u = Json::array(); }},
  };
  // Starts from a full history because many cases edit a record that has to exist. On an
  // unobserved slot, operator[] would silently create the record and the case would test something
  // else.
  const Json base = Json::parse(written(full_history()));
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from causing the refusal expected of the next.
    Json tree = base;
    c.change(tree);
    EXPECT_FALSE(read_text(tree.dump()).ok()) << c.name;
  }
}

}  // namespace
}  // namespace bw::update_test
