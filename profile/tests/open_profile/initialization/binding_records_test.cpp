/*
 * Checks how file and identity bindings are read from JSON and written back, and how a path entry
 * is tested for existence. Reading runs the strict parser first and a shape check on its tree
 * second, and a refusal by either gives no value. The two writers report trouble at different
 * moments: the compact one when its text is taken, the bounded one from the write call itself.
 */
#include "profile/open_profile/initialization/binding_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/json/strict_json.h"
#include "profile/open_profile/initialization/path_entry.h"
#include "profile/tests/side_records/bounded_json_failure_text_support.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

// Bad syntax and a wrong shape both end as nullopt, so a test using this learns that a text was
// refused but not at which stage.
std::optional<FileBinding> read_binding(std::string_view text) {
  auto tree = parse_strict_json(text);
  if (!tree) return std::nullopt;
  return read_file_binding_json(*tree);
}

TEST(FileBindingJson, ObjectInAnyOrderAndArrayReadAlike) {
  const auto array = read_binding(R"([7,42,"/p/a"])");
  // The object is matched by member name, here in reverse order, whereas the array is positional:
  // serial, index, path.
  const auto object = read_binding(R"({"resolved_path":"/p/a","file_index":42,"volume_serial":7})");
  ASSERT_TRUE(array && object);
  EXPECT_EQ(array->volume_serial, 7u);
  EXPECT_EQ(array->file_index, 42u);
  EXPECT_EQ(array->resolved_path, "/p/a");
  EXPECT_TRUE(same_file_binding(*array, *object));
}

TEST(FileBindingJson, RefusesEveryOtherShape) {
  // 4294967296 is 2^32, one more than the serial may be, and 1.0 is refused although its value is
  // whole. A missing, repeated or unknown member is refused as well, as is text after the value.
  const std::vector<std::string> refused = {
      R"({"volume_serial":1,"file_index":2,"resolved_path":"/a","x":0})",
      R"([1,2,"/a",3])",
      R"([1,2])",
      R"({"volume_serial":1,"file_index":2,"file_index":2,"resolved_path":"/a"})",
      R"({"volume_serial":1,"file_index":2})",
      R"({"volume_serial":4294967296,"file_index":2,"resolved_path":"/a"})",
      R"({"volume_serial":-1,"file_index":2,"resolved_path":"/a"})",
      R"({"volume_serial":1,"file_index":1.0,"resolved_path":"/a"})",
      R"({"volume_serial":1,"file_index":2,"resolved_path":3})",
      R"("text")",
      R"({"volume_serial":1,"file_index":2,"resolved_path":"/a"} x)",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_binding(text)) << text;
  // Both numbers sit at their upper limit: 2^32-1 for the serial and 2^64-1 for the index.
  const auto top = read_binding(R"({"volume_serial":4294967295,"file_index":18446744073709551615,"resolved_path":"/a"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->volume_serial, 4294967295u);
}

TEST(FileBindingJson, WritesCompactInWireOrderWithEscapes) {
  CompactWriter out;
  out.begin_object();
  write_file_binding(out, "root", FileBinding{1, 2, "C:\\a"});
  out.end_object();
  // The path holds one backslash. The raw literal shows the JSON text as it stands, where that
  // backslash is doubled.
  EXPECT_EQ(out.take_plain(), R"({"root":{"volume_serial":1,"file_index":2,"resolved_path":"C:\\a"}})");

  BoundedManifestWriter bounded(4096);
  // Quote, backslash and tab are escaped, while the two bytes of the non-ASCII letter pass through
  // unchanged.
  ASSERT_TRUE(write_file_binding_json(bounded, FileBinding{1, 2, "/q\"\\\t\xC3\xA9"}));
  EXPECT_EQ(bounded.buffer(), "{\"volume_serial\":1,\"file_index\":2,\"resolved_path\":\"/q\\\"\\\\\\t\xC3\xA9\"}");
}

TEST(FileBindingJson, InvalidPathAndLimitStopTheWriter) {
  const FileBinding bad{1, 2, "/a\xED\xA0\x80"};  // an unpaired surrogate in UTF-8 form
  CompactWriter out;
  out.begin_object();
  write_file_binding(out, "root", bad);
  out.end_object();
  // The calls above report nothing; the writer remembers the bad text and gives no output at all
  // here.
  EXPECT_FALSE(out.take_plain());

  BoundedManifestWriter bounded(4096);
  const auto refused = write_file_binding_field(bounded, true, "root", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(bounded_json_failure_text(refused.error()), "path contains invalid UTF-8 characters");

  // The complete member takes 62 bytes against a limit of 10. It is built first and offered in one
  // piece, so the buffer stays empty and does not end in a cut-off member.
  BoundedManifestWriter tight(10);
  const auto limit = write_file_binding_field(tight, true, "root", FileBinding{1, 2, "/a"});
  ASSERT_FALSE(limit);
  EXPECT_EQ(bounded_json_failure_text(limit.error()), "manifest_limit");
  EXPECT_TRUE(tight.buffer().empty());
}

TEST(IdentityBindingJson, ReadsBothFormsAndRefusesOthers) {
  const auto object = read_identity_binding_from_bytes(R"({"public_key_b64":"k","installation_id":"i"})");
  const auto array = read_identity_binding_from_bytes(R"(["i","k"])");
  ASSERT_TRUE(object && array);
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->installation_id, "i");
  // One element too few, one too many, a value that is not a string, and an unknown member.
  for (const char* text : {R"(["i"])", R"(["i","k","x"])", R"({"installation_id":"i","public_key_b64":1})",
                           R"({"installation_id":"i","public_key_b64":"k","extra":"k"})"}) {
    EXPECT_FALSE(read_identity_binding_from_bytes(text)) << text;
  }
  BoundedManifestWriter bounded(4096);
  // Passing false for `first_member` puts the comma in front, so the result is a fragment to
  // append after another member, not a document.
  ASSERT_TRUE(write_identity_binding_field(bounded, false, IdentityBinding{"i", "k"}));
  EXPECT_EQ(bounded.buffer(), R"(,"installation":{"installation_id":"i","public_key_b64":"k"})");
}

TEST(SharedMembers, MetadataIntervalAndPath) {
  CompactWriter out;
  out.begin_object();
  // Empty metadata still produces the member, with an empty array, and is not left out.
  write_metadata_field(out, std::vector<std::uint8_t>{});
  out.end_object();
  EXPECT_EQ(out.take_plain(), R"({"metadata":[]})");

  CompactWriter bytes;
  bytes.begin_object();
  write_metadata_field(bytes, std::vector<std::uint8_t>{0, 10, 255});
  write_interval_field(bytes, 5, 9);
  bytes.end_object();
  EXPECT_EQ(bytes.take_plain(), R"({"metadata":[0,10,255],"interval":{"start_unix_ms":5,"end_unix_ms":9}})");

  BoundedManifestWriter bounded(4096);
  ASSERT_TRUE(write_path_field(bounded, true, "path", "/x\x01"));
  EXPECT_EQ(bounded.buffer(), R"("path":"/x\u0001")");
}

TEST(PathEntryExists, DanglingLinkIsPresentMissingFolderIsAbsent) {
  testing::TempDir dir;
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "link").c_str()), 0);
  // The target was never created, so following the link would find nothing; the entry itself is
  // what counts. The result has two layers: whether the lookup worked, and then whether the entry
  // is there.
  auto link = path_entry_exists(dir / "link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(*link);
  // A missing parent folder is a successful lookup with the answer false, not an error.
  auto inside = path_entry_exists(dir / "no-folder/name");
  ASSERT_TRUE(inside);
  EXPECT_FALSE(*inside);
  // A name below a regular file is "does not exist" too (ENOTDIR).
  testing::write_text_file(dir / "file", "x");
  auto below = path_entry_exists(dir / "file/name");
  ASSERT_TRUE(below);
  EXPECT_FALSE(*below);
}

}  // namespace
}  // namespace bw
