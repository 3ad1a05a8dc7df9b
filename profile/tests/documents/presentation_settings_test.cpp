/*
 * Takes presentation settings from JSON text to the settings struct and back, and checks what is
 * refused on the way. A text passes the strict JSON parser, then the settings reader, and the
 * compact writer turns the result into text again, so the tests can compare bytes. Malformed
 * members and connection counts out of range give different messages. The last test changes
 * settings through the owner's choice functions, which have tighter rules than the reader.
 */
#include "profile/documents/presentation_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/strict_json.h"

namespace bw {
namespace {

// A parser failure and a reader failure come back in the same result type, so callers need only
// look at `ok()` and the message.
DocumentReadResult<PresentationSettings> settings_read(const std::string& text) {
  auto tree = parse_strict_json(text);
  if (!tree) return document_refusal("not JSON");
  return read_presentation_settings(*tree);
}

// The member as the document writer writes it, without the enclosing object.
std::string settings_written(const PresentationSettings& settings) {
  CompactWriter out;
  out.begin_object();
  write_presentation_settings(out, settings);
  out.end_object();
  const std::string text = out.take_plain().value();
  const std::string prefix = R"({"presentation":)";
  // This is EXPECT and not ASSERT because the function returns a value, and ASSERT macros need a
  // void function. A failed check therefore runs on into the `substr` below, which throws if the
  // text is shorter than the prefix.
  EXPECT_EQ(text.rfind(prefix, 0), 0U);
  // Cuts the prefix from the front and one character from the end: the brace that closes the
  // enclosing object. The settings' own closing brace stays.
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

TEST(PresentationSettings, StoredTextsReadAndWriteBackByteForByte) {
  // The texts have their members in the writer's order, since equality is by byte. The first has
  // no count, and the counts 1 and 8 are the two ends of the accepted range.
  const char* const texts[] = {
      R"({"locale":"en","display_currency":"USD","strategy":"Premium"})",
      R"({"locale":"zh-Hans","display_currency":"DOGE","strategy":"Fast","public_connections":1})",
      R"({"locale":"pt-BR","display_currency":"GBP","strategy":"Balanced","public_connections":8})",
      R"({"locale":"ko","display_currency":"BCH","strategy":"Premium","public_connections":4})",
  };
  for (const char* text : texts) {
    auto settings = settings_read(text);
    ASSERT_TRUE(settings.ok()) << text;
    EXPECT_EQ(settings_written(*settings), text);
  }
  // Every enumeration text reads as its own value.
  for (auto locale : {"en", "es", "zh-Hans", "hi", "ar", "pt-BR", "fr", "de", "ja", "ko"}) {
    auto value = parse_display_locale(locale);
    ASSERT_TRUE(value) << locale;
    EXPECT_EQ(display_locale_text(*value), locale);
  }
  for (auto currency : {"USD", "EUR", "GBP", "BTC", "LTC", "ETH", "DOGE", "BCH"}) {
    auto value = parse_display_currency(currency);
    ASSERT_TRUE(value) << currency;
    EXPECT_EQ(display_currency_text(*value), currency);
  }
  // Pins the defaults of a fresh struct: an unset count leaves no member behind, not even a null.
  EXPECT_EQ(settings_written(PresentationSettings{}),
            R"({"locale":"en","display_currency":"USD","strategy":"Premium"})");
}

TEST(PresentationSettings, NoCountChosenReadsAsNoneAndIsLeftOut) {
  // A null count and a missing one must read alike. Both texts also list their members in another
  // order, so the expected text below shows that the order is the writer's and not the input's.
  for (const char* text :
       {R"({"public_connections":null,"strategy":"Fast","display_currency":"EUR","locale":"de"})",
        R"({"strategy":"Fast","display_currency":"EUR","locale":"de"})"}) {
    auto settings = settings_read(text);
    ASSERT_TRUE(settings.ok()) << text;
    EXPECT_FALSE(settings->public_connections.has_value());
    EXPECT_EQ(settings_written(*settings), R"({"locale":"de","display_currency":"EUR","strategy":"Fast"})");
  }
}

TEST(PresentationSettings, Refusals) {
  const std::string count = std::string(kPublicConnectionCountMessage);
  const std::string malformed = std::string(kMalformedDocumentMember);
  // The value is pasted in raw, so the caller chooses its JSON type: `3` with quotes becomes a
  // string and `true` a boolean.
  const auto with_count = [](const char* value) {
    return std::string(R"({"locale":"en","display_currency":"USD","strategy":"Fast",)") +
           R"("public_connections":)" + value + "}";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // Counts from 0 to 255 fit the eight-bit field and get the range message when outside 1 to 8.
  // 256 and 300 do not fit and are malformed, like a negative number or a string. If they were cut
  // to eight bits, they would become 0 and 44 and give the wrong message.
  const Case cases[] = {
      {with_count("0"), count},
      {with_count("9"), count},
      {with_count("255"), count},
      {with_count("256"), malformed},
      {with_count("300"), malformed},
      {with_count("-1"), malformed},
      {with_count("\"3\""), malformed},
      {with_count("true"), malformed},
      {R"({"locale":"en","display_currency":"usd","strategy":"Fast"})", malformed},
      {R"({"locale":"en","display_currency":"USD","strategy":"premium"})", malformed},
      {R"({"locale":"en-US","display_currency":"USD","strategy":"Fast"})", malformed},
      {R"({"locale":"zh-hans","display_currency":"USD","strategy":"Fast"})", malformed},
      {R"({"locale":"en","display_currency":"USD","strategy":"Fast","theme":"dark"})", malformed},
      {R"({"locale":"en","display_currency":"USD"})", malformed},
      {R"({"locale":null,"display_currency":"USD","strategy":"Fast"})", malformed},
      {R"(["en","USD","Fast"])", malformed},
      {"null", malformed},
  };
  for (const auto& c : cases) {
    auto settings = settings_read(c.text);
    ASSERT_FALSE(settings.ok()) << c.text;
    EXPECT_EQ(settings.error().message, c.message) << c.text;
  }
  // Shows that the text around the count is valid, so the count refusals above come from the
  // number alone.
  EXPECT_TRUE(settings_read(with_count("1")).ok());
  EXPECT_TRUE(settings_read(with_count("8")).ok());
}

TEST(PresentationSettings, OwnerChoicesKeepTheOtherMembers) {
  PresentationSettings current;
  current.locale = DisplayLocale::Ja;
  current.strategy = PricingStrategy::Balanced;
  current.public_connections = 3;

  // A bad count is refused with an error kind, not clamped to the nearest allowed value.
  for (std::uint64_t bad : {0ULL, 9ULL, 256ULL}) {
    auto refused = with_public_connections(current, true, bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().kind, ProfileErrorKind::Binding);
  }
  auto eight = with_public_connections(current, true, 8);
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(eight->public_connections, std::optional<std::uint8_t>{8});
  // With the flag off the number is ignored: 99 is out of range, yet the call succeeds and clears
  // the count of 3.
  auto off = with_public_connections(current, false, 99);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->public_connections.has_value());
  EXPECT_EQ(off->locale, DisplayLocale::Ja);
  EXPECT_EQ(off->strategy, PricingStrategy::Balanced);

  // The owner chooses among the three display currencies; earlier documents
  // may hold a pricing code, which still reads (above).
  for (auto currency : {DisplayCurrency::USD, DisplayCurrency::EUR, DisplayCurrency::GBP}) {
    auto chosen = with_display_currency(current, currency);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen->display_currency, currency);
    EXPECT_EQ(chosen->public_connections, current.public_connections);
    EXPECT_EQ(chosen->locale, current.locale);
  }
  auto btc = with_display_currency(current, DisplayCurrency::BTC);
  ASSERT_FALSE(btc.ok());
  EXPECT_EQ(btc.error().kind, ProfileErrorKind::Binding);
}

}  // namespace
}  // namespace bw
