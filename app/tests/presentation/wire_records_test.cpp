/*
 * Pins the JSON shapes that the wire records are written in and read from. Writers are checked
 * against exact text, including member order, through both the compact writer and the Json value
 * form. Readers are checked with accepted and refused inputs: records may come as objects or as
 * positional arrays, but a missing, extra or wrongly typed part refuses the whole input.
 */
#include "app/presentation/wire_records.h"

#include <gtest/gtest.h>

#include "core/json/canonical_json.h"

namespace bw {
namespace {

// Opens and closes the outer object itself, so the callback writes members only. The text is
// copied into a string because the writer ends with this function.
std::string compact(const std::function<void(CompactWriter&)>& write) {
  CompactWriter w;
  w.begin_object();
  write(w);
  w.end_object();
  return std::string(w.take()->view());
}

// Page nonces continue after the two fixed headers: sample(2) gives pages "3" and "4", sample(0)
// an empty list.
Capabilities sample(std::size_t pages) {
  Capabilities c;
  c.api_key = SecretText("key");
  c.whoami = {"1", SecretText("s1")};
  c.rig_mine = {"2", SecretText("s2")};
  for (std::size_t i = 0; i < pages; ++i) c.rental_pages.push_back({std::to_string(3 + i), SecretText("p")});
  return c;
}

// The verification form leaves rental_pages out, while the collection form writes it even when it
// is empty, as [].
TEST(WireRecords, PayloadForms) {
  const auto c = sample(0);
  EXPECT_EQ(
      compact([&](CompactWriter& w) { write_verification_capabilities_compact(w, "ch", c); }),
      R"({"payload":{"challenge_id":"ch","delegated":{"api_key":"key","whoami":{"nonce":"1","signature":"s1"},"rig_mine":{"nonce":"2","signature":"s2"}}}})");
  EXPECT_EQ(
      compact([&](CompactWriter& w) { write_collection_capabilities_compact(w, "ch", c); }),
      R"({"payload":{"challenge_id":"ch","delegated":{"api_key":"key","whoami":{"nonce":"1","signature":"s1"},"rig_mine":{"nonce":"2","signature":"s2"},"rental_pages":[]}}})");
  Json value = Json::object();
  write_verification_capabilities(value, "ch", c);
  EXPECT_FALSE(value["payload"]["delegated"].contains("rental_pages"));
  // Written over the verification payload already in value; finding two pages afterwards shows
  // that the later write took effect.
  write_collection_capabilities(value, "ch", sample(2));
  EXPECT_EQ(value["payload"]["delegated"]["rental_pages"].size(), 2u);
  write_collection_context_fields(value, {{"7", 3, "proof"}});
  EXPECT_EQ(value["scope"][0]["generation"], 3u);
}

TEST(WireRecords, ReadCapabilities) {
  const std::string header_sig_first = R"({"signature":"s1","nonce":"1"})";
  const std::string doc =
      R"({"api_key":"key","whoami":)" + header_sig_first + R"(,"rig_mine":["2","s2"],"rental_pages":[["3","p"]]})";
  // Whitespace after the document is accepted; the first refused case shows that any other
  // trailing character, here an x, is not.
  auto read = read_capabilities(doc + " \n\t\r");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->whoami.nonce, "1");
  EXPECT_EQ(read->rental_pages.size(), 1u);
  // Written back, the header's nonce comes first.
  CompactWriter w;
  write_signed_header(w, read->whoami);
  EXPECT_EQ(w.take()->view(), R"({"nonce":"1","signature":"s1"})");

  // In order: trailing text, an unknown header member, a header array of one and then of three
  // items, no rental_pages, a positional record one item short, and a number as the key.
  const std::string refused[] = {
      doc + "x",
      R"({"api_key":"key","whoami":{"nonce":"1","signature":"s1","extra":1},"rig_mine":["2","s2"],"rental_pages":[]})",
      R"({"api_key":"key","whoami":["1"],"rig_mine":["2","s2"],"rental_pages":[]})",
      R"({"api_key":"key","whoami":["1","s","x"],"rig_mine":["2","s2"],"rental_pages":[]})",
      R"({"api_key":"key","whoami":["1","s1"],"rig_mine":["2","s2"]})",
      R"(["key",["1","s1"],["2","s2"]])",
      R"({"api_key":7,"whoami":["1","s1"],"rig_mine":["2","s2"],"rental_pages":[]})",
  };
  for (const auto& text : refused) EXPECT_FALSE(read_capabilities(text)) << text;
  // The same positional record as the refused one, now with its fourth item; an empty page list is
  // enough.
  EXPECT_TRUE(read_capabilities(R"(["key",["1","s1"],["2","s2"],[]])"));
}

TEST(WireRecords, FileBindings) {
  const FileBinding binding{7, 42, "/srv/app/data/layout.json"};
  auto value = convert_file_binding_to_json(binding);
  ASSERT_TRUE(value);
  // Canonical bytes have their keys sorted, so file_index comes first although volume_serial is
  // the first member of the struct.
  EXPECT_EQ(*canonical_json_bytes(*value),
            R"({"file_index":42,"resolved_path":"/srv/app/data/layout.json","volume_serial":7})");
  EXPECT_TRUE(decode_file_binding(*value));
  EXPECT_TRUE(decode_file_binding(Json::parse(R"([7,42,"/a"])")));
  // 4294967296 is 2^32, one more than 32 bits hold. The index may be neither negative nor written
  // as 1.0, even though that equals a whole number.
  const char* refused[] = {
      R"({"volume_serial":4294967296,"file_index":1,"resolved_path":"/a"})",
      R"({"volume_serial":1,"file_index":-1,"resolved_path":"/a"})",
      R"({"volume_serial":1,"file_index":1.0,"resolved_path":"/a"})",
      R"([1,2])",
      R"("text")",
  };
  for (const char* text : refused) EXPECT_FALSE(decode_file_binding(Json::parse(text))) << text;
  // One list may mix both forms, and in the object form the order of the keys does not matter.
  auto list =
      decode_file_bindings(Json::parse(R"([[1,2,"/a"],{"resolved_path":"/b","file_index":3,"volume_serial":4}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[1].file_index, 3u);
}

}  // namespace
}  // namespace bw
