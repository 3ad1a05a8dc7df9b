/*
 * Tests a writer that builds compact JSON from chained calls, keeping members in call order
 * instead of sorting them. Its strings must match what the JSON library's dump writes, and text on
 * which dump throws must give no result. A mistake does not interrupt the chain; it shows when the
 * text is taken, as an empty optional.
 */
#include "core/json/compact_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/util/secret_bytes.h"
#include "testing/wipe_counter.h"

namespace bw {
namespace {

std::optional<std::string> written_text(std::string_view value) {
  CompactWriter w;
  w.text(value);
  return w.take_plain();
}

TEST(CompactWriter, TextsAreByteForByteWhatTheJsonLibraryWrites) {
  std::vector<std::string> texts = {"", "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80 \xE2\x82\xAC",
                                    "\x7F", "a\"b\\c/d", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"};
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  texts.push_back(every_ascii);
  for (const std::string& text : texts) {
    auto written = written_text(text);
    ASSERT_TRUE(written.has_value()) << text;
    EXPECT_EQ(*written, Json(text).dump()) << text;
  }
}

TEST(CompactWriter, RefusesWhatIsNotUtf8) {
  // In order: a lone continuation byte, an overlong NUL, a cut-off sequence, the surrogate U+D800,
  // U+110000 just past the last code point, and a bad byte after good text.
  for (const char* text : {"\x80", "\xC0\x80", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                           "ok\xFF"}) {
    EXPECT_FALSE(written_text(text).has_value()) << text;
    EXPECT_THROW((void)Json(std::string(text)).dump(), Json::exception) << text;
  }
}

TEST(CompactWriter, WritesMembersInTheOrderGiven) {
  CompactWriter w;
  w.begin_object();
  w.key("z").u64(18446744073709551615ULL);
  // An absent optional is written as null, not skipped, so the array keeps its four places.
  w.key("a").begin_array().boolean(true).null().u64(0).optional_text(std::nullopt).end_array();
  w.key("m").optional_text(std::string("x")).key("raw").raw_value(R"({"k":[]})");
  w.key("e").begin_object().end_object();
  w.end_object();
  EXPECT_EQ(w.take_plain(),
            R"({"z":18446744073709551615,"a":[true,null,0,null],"m":"x","raw":{"k":[]},"e":{}})");
}

TEST(CompactWriter, MisuseGivesNothing) {
  CompactWriter open;
  open.begin_object().key("a").u64(1);
  EXPECT_FALSE(open.take().has_value());

  CompactWriter dangling_key;
  dangling_key.begin_object().key("a").end_object();
  EXPECT_FALSE(dangling_key.take().has_value());

  CompactWriter extra_close;
  extra_close.begin_array().end_array().end_array();
  EXPECT_FALSE(extra_close.take().has_value());

  // The braces balance here, so the earlier fail() alone must keep the result empty.
  CompactWriter failed;
  failed.begin_object().key("a").fail().u64(1).end_object();
  EXPECT_FALSE(failed.take().has_value());
}

TEST(CompactWriter, TextLivesOnlyInWipingStorage) {
  const std::string secret(300, 's');
  const std::size_t before = wiped_bytes_for_testing();
  {
    // The inner scope destroys the writer and the taken text before the counter is read again, so
    // that their buffers are counted too.
    CompactWriter w;
    w.begin_object().key("api_secret").text(secret).end_object();
    auto text = w.take();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->view(), "{\"api_secret\":\"" + secret + "\"}");
  }
  // The final buffer and every one outgrown on the way were wiped.
  EXPECT_GE(wiped_bytes_for_testing() - before, 2 * secret.size());
}

}  // namespace
}  // namespace bw
