/*
 * Pins the text form of the storage records: the locator with its nested layout, the import
 * record, the authority binding and the completion marker. Helpers build a valid record as a JSON
 * value; the reader tests dump it, as it is or after one change, and hand the bytes to the reader.
 * The writer test goes the other way, from FileBinding values to text, and compares that text with
 * the dump of the same helper records before reading it back. Readers and writers are thus held to
 * one set of expected bytes, so a format change has to be made in the helpers too.
 */
#include "app/storage/layout_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/util/sha.h"
#include "profile/store/files/storage_layout.h"
#include "profile/tests/store/files/layout_record_support.h"

namespace bw {
namespace {

// 32 lower-case hex digits; the cases below show that 31 or 33 characters, or upper-case letters,
// are refused.
constexpr const char* kStorageId = "0123456789abcdef0123456789abcdef";

// Each binding has exactly these three members, and a fourth is refused. The volume serial is 7
// throughout, so bindings differ by index and path.
Json binding(const std::string& path, std::uint64_t index) {
  return Json{{"file_index", index}, {"resolved_path", path}, {"volume_serial", 7}};
}

// The six directories get the indexes 10 to 15 in this order. The order belongs to the format: the
// reader refuses the same six entries with two of them swapped.
Json valid_layout() {
  Json directories = Json::array();
  const char* names[] = {"authority", "logs", "journals", "backups", "updates", "updates/staging"};
  std::uint64_t index = 10;
  for (const char* name : names) directories.push_back(binding(std::string("/apps/bw/data/") + name, index++));
  return Json{{"canonical_root", binding("/apps/bw", 1)},
              {"data_root", binding("/apps/bw/data", 2)},
              {"directories", directories},
              {"schema", 1},
              {"storage_id", kStorageId}};
}

// The marker binding has to name layout.json directly in the data root; another file name there is
// refused.
Json valid_locator() {
  return Json{{"layout", valid_layout()}, {"marker", binding("/apps/bw/data/layout.json", 3)}, {"schema", 1}};
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Drops the error, so it suits checks where just acceptance matters.
bool reads(const std::string& text) { return read_layout_marker(bytes_of(text)).ok(); }

TEST(LayoutMarkerReader, AcceptsTheLocatorAndKeepsTheSortedLayoutBytes) {
  // Members of the value in another order are accepted; the layout bytes
  // are still the sorted compact form.
  const std::string reordered =
      R"({"schema":1,"marker":{"volume_serial":7,"resolved_path":"/apps/bw/data/layout.json","file_index":3},"layout":)" +
      valid_layout().dump() + "}";
  auto marker = read_layout_marker(bytes_of(reordered));
  ASSERT_TRUE(marker.ok());
  // Two forms are kept: layout_bytes is rebuilt in sorted order, while document_bytes stays
  // exactly as it was read, with its members in the unsorted order.
  EXPECT_EQ(marker->layout_bytes, valid_layout().dump());
  EXPECT_EQ(marker->document_bytes, bytes_of(reordered));
  EXPECT_EQ(marker->storage_id, kStorageId);
  ASSERT_EQ(marker->directories.size(), 6u);
  EXPECT_EQ(marker->directories[5].resolved_path, "/apps/bw/data/updates/staging");
  EXPECT_EQ(marker->marker.file_index, 3u);
  // A layout.json written with white space does not match the layout bytes.
  EXPECT_NE(marker->layout_bytes, valid_layout().dump(1));
}

// Each case applies one change to a fresh valid locator, so a refusal can be put down to that
// change. Every case must give the same storage_needs_recovery() error, whichever rule was broken.
TEST(LayoutMarkerReader, RefusesEveryBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const std::vector<Case> cases = {
      {"a fourth member", [](Json& v) { v["extra"] = 1; }},
      {"a sixth layout member", [](Json& v) { v["layout"]["extra"] = 1; }},
      {"schema as text", [](Json& v) { v["schema"] = "1"; }},
      {"layout schema as text", [](Json& v) { v["layout"]["schema"] = "1"; }},
      {"schema 2", [](Json& v) { v["schema"] = 2; }},
      {"upper-case storage id", [](Json& v) { v["layout"]["storage_id"] = "0123456789ABCDEF0123456789abcdef"; }},
      {"31-character storage id", [](Json& v) { v["layout"]["storage_id"] = std::string(31, 'a'); }},
      {"33-character storage id", [](Json& v) { v["layout"]["storage_id"] = std::string(33, 'a'); }},
      {"relative canonical root", [](Json& v) { v["layout"]["canonical_root"]["resolved_path"] = "apps/bw"; }},
      {"data root elsewhere", [](Json& v) { v["layout"]["data_root"]["resolved_path"] = "/apps/other/data"; }},
      {"marker elsewhere", [](Json& v) { v["marker"]["resolved_path"] = "/apps/bw/data/other.json"; }},
      {"directories in another order",
       [](Json& v) { std::swap(v["layout"]["directories"][1], v["layout"]["directories"][2]); }},
      {"five directories", [](Json& v) { v["layout"]["directories"].erase(5); }},
      {"seven directories", [](Json& v) { v["layout"]["directories"].push_back(binding("/apps/bw/data/x", 99)); }},
      {"volume serial above 32 bits", [](Json& v) { v["marker"]["volume_serial"] = 4294967296ull; }},
      {"a binding with a fourth member", [](Json& v) { v["marker"]["extra"] = 0; }},
  };
  // Without this check, a fault in the helper record itself would make every case below pass for
  // the wrong reason.
  ASSERT_TRUE(reads(valid_locator().dump()));
  for (const Case& c : cases) {
    Json value = valid_locator();
    c.change(value);
    auto marker = read_layout_marker(bytes_of(value.dump()));
    ASSERT_FALSE(marker.ok()) << c.name;
    EXPECT_EQ(marker.error(), storage_needs_recovery()) << c.name;
  }
  // Schema written as 1.0 at either level.
  std::string text = valid_locator().dump();
  // Sorted output puts the outer schema last, so the text ends in "1}". Cutting those two
  // characters and adding "1.0}" turns just that number into a float.
  EXPECT_FALSE(reads(text.substr(0, text.size() - 2) + "1.0}"));
  std::string layout_float = text;
  // The search includes "storage_id" because that member follows the layout's schema but not the
  // outer one. The 10 characters replaced are "schema":1 with its quotes, so the comma and the
  // rest stay.
  layout_float.replace(layout_float.find("\"schema\":1,\"storage_id\""), 10, "\"schema\":1.0");
  EXPECT_FALSE(reads(layout_float));
}

TEST(LayoutMarkerReader, SizeBounds) {
  EXPECT_FALSE(read_layout_marker({}).ok());
  // Padded with white space after the document: 16384 bytes parse, 16385 do not.
  std::string text = valid_locator().dump();
  // Fills up to exactly the limit, so one more space in the last check crosses it. The subtraction
  // is unsigned and needs the record to be shorter than the limit.
  text.append(kStorageRecordLimit - text.size(), ' ');
  EXPECT_TRUE(reads(text));
  EXPECT_FALSE(reads(text + " "));
}

// The kind is what sets this record apart from a completion marker: the reader refuses it when the
// kind is the completion one.
Json valid_import_record() {
  return Json{{"canonical_root", binding("/apps/bw", 1)},
              {"kind", "legacy_copy_import"},
              {"schema", 1},
              {"source", binding("/home/u/.local/share/Velmorant/Brackenway", 5)},
              {"storage_id", kStorageId}};
}

TEST(ImportRecordReader, AcceptsExactlyTheFiveMembers) {
  const std::string text = valid_import_record().dump();
  auto record = read_import_record(bytes_of(text));
  ASSERT_TRUE(record.ok());
  // The record keeps the bytes as read, so they can be compared later without encoding it again.
  EXPECT_EQ(record->bytes, bytes_of(text));
  EXPECT_EQ(record->source.file_index, 5u);

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const std::vector<Case> cases = {
      {"completion kind", [](Json& v) { v["kind"] = "legacy_copy_import_complete"; }},
      {"a sixth member", [](Json& v) { v["extra"] = 1; }},
      {"schema as text", [](Json& v) { v["schema"] = "1"; }},
      {"storage id upper-case", [](Json& v) { v["storage_id"] = "0123456789ABCDEF0123456789abcdef"; }},
      {"no source", [](Json& v) { v.erase("source"); }},
      {"source not a binding", [](Json& v) { v["source"] = "/home/u"; }},
  };
  for (const Case& c : cases) {
    Json value = valid_import_record();
    c.change(value);
    EXPECT_FALSE(read_import_record(bytes_of(value.dump())).ok()) << c.name;
  }
  EXPECT_FALSE(read_import_record({}).ok());
}

// The expected texts come from the helpers or are written out by hand, so a writer and a reader
// that agree on a wrong form would still fail here.
TEST(StorageRecordWriters, EncodeSortedCompactAndRoundTrip) {
  // FileBinding is filled as volume serial, file index, path, whereas the JSON form sorts
  // file_index first.
  const FileBinding root{7, 1, "/apps/bw"};
  const FileBinding data{7, 2, "/apps/bw/data"};
  std::vector<FileBinding> directories;
  const char* names[] = {"authority", "logs", "journals", "backups", "updates", "updates/staging"};
  std::uint64_t index = 10;
  // Same names and the same indexes 10 to 15 as in valid_layout(), which the byte comparison below
  // depends on.
  for (const char* name : names) directories.push_back({7, index++, std::string("/apps/bw/data/") + name});
  auto layout = layout_record_json(root, data, directories, kStorageId);
  ASSERT_TRUE(layout.has_value());
  auto layout_text = encode_storage_record(*layout);
  ASSERT_TRUE(layout_text.has_value());
  EXPECT_EQ(*layout_text, valid_layout().dump());
  auto locator = encode_locator(*layout, {7, 3, "/apps/bw/data/layout.json"});
  ASSERT_TRUE(locator.has_value());
  auto marker = read_layout_marker(bytes_of(*locator));
  ASSERT_TRUE(marker.ok());
  // The layout inside the locator must give back the very bytes meant for layout.json, since the
  // two are matched byte by byte.
  EXPECT_EQ(marker->layout_bytes, *layout_text);
  // The profile store reads the same locator and writes the same layout.json.
  auto admitted = read_admitted_locator(*locator);
  ASSERT_TRUE(admitted.has_value());
  EXPECT_TRUE(same_file_binding(admitted->layout.data_root, data));
  ASSERT_EQ(admitted->layout.directories.size(), directories.size());
  EXPECT_TRUE(same_file_binding(admitted->layout.directories[5], directories[5]));
  EXPECT_EQ(write_admitted_layout_record(admitted->layout), *layout_text);

  auto binding_record = authority_binding_json({7, 4, "/apps/bw/data/authority/provider-nonce.sqlite3"}, kStorageId);
  ASSERT_TRUE(binding_record.has_value());
  EXPECT_EQ(*encode_storage_record(*binding_record),
            R"({"database":{"file_index":4,"resolved_path":"/apps/bw/data/authority/provider-nonce.sqlite3",)"
            R"("volume_serial":7},"schema":1,"storage_id":"0123456789abcdef0123456789abcdef"})");

  const FileBinding source{7, 5, "/home/u/.local/share/Velmorant/Brackenway"};
  auto import_text = encode_import_record(root, source, kStorageId);
  ASSERT_TRUE(import_text.has_value());
  EXPECT_EQ(*import_text, valid_import_record().dump());
  const std::string fingerprint(64, 'e');
  auto complete = encode_completion_marker(source, fingerprint, kStorageId);
  ASSERT_TRUE(complete.has_value());
  // The fingerprint comes back only if the storage id and the source both match what the caller
  // expects.
  EXPECT_EQ(read_completion_marker(*complete, kStorageId, source), fingerprint);
  EXPECT_FALSE(read_completion_marker(*complete, std::string(32, 'b'), source).has_value());
  // Same volume and path, but index 6 instead of 5: an equal path alone does not make it the same
  // source.
  EXPECT_FALSE(read_completion_marker(*complete, kStorageId, {7, 6, source.resolved_path}).has_value());
  // 63 letters plus "E" keep the length at 64, so the refusal is due to the upper-case digit.
  auto upper = encode_completion_marker(source, std::string(63, 'e') + "E", kStorageId);
  EXPECT_FALSE(read_completion_marker(*upper, kStorageId, source).has_value());
}

}  // namespace
}  // namespace bw
