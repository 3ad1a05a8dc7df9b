/*
 * Feeds hand-built JSON replies to parse_rental_history and checks either the decoded page or the
 * exact PageParseError. The helpers nest: btc_price fills the price cell of row, rows joins
 * several of them, and envelope wraps the result as the data array of a reply. The parser gets
 * that text with a rig id and the start offset that was asked for; single timestamps also go
 * straight to parse_rental_time. The tables tell the refusals apart: a window that does not fit
 * the request is Inconsistent, a wrong shape Structure, an unreadable figure Number and an
 * oversized input Limit.
 */
#include "client/public_pages/rental_history_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw {
namespace {

using E = PageParseError;

// The text keeps a backslash before each quote, because this HTML is placed inside a JSON string
// and a bare quote would end that string early.
std::string btc_price(std::string_view amount = "0.00012") {
  return "<i class=\\\"icon-btc\\\"></i> " + std::string(amount);
}

// One row in object form; `extra` goes before the closing brace.
std::string row(std::string price = btc_price(), std::string start = "02/29/2024 12:05 am",
                std::string end = "03/01/2024 01:30 pm", std::string extra = "") {
  // The arguments are pasted in unescaped, so they must already be valid inside a JSON string.
  // `extra` has to bring its own leading comma, since it directly follows the renter value.
  return "{\"DT_RowClass\":\"odd\",\"view\":\"<a href=\\\"/rentals/1\\\">View</a>\",\"start\":\"" +
         start + "\",\"end\":\"" + end + "\",\"price\":\"" + price + "\",\"renter\":\"r1\"" +
         extra + "}";
}

std::string rows(std::size_t n) {
  std::string out;
  // The comma goes before each row except the first, so n = 0 gives an empty string and n = 2
  // gives two rows with one comma between them.
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + row();
  return out;
}

// `data` is the inside of the array without its brackets, so an empty string gives an empty list.
// `filtered` and `draw` are separate so that a case can make them disagree with the rest.
std::string envelope(std::uint32_t total, std::string data, std::uint32_t filtered,
                     std::uint32_t draw = 1) {
  return "{\"draw\":" + std::to_string(draw) + ",\"recordsTotal\":" + std::to_string(total) +
         ",\"recordsFiltered\":" + std::to_string(filtered) + ",\"data\":[" + data + "]}";
}
std::string envelope(std::uint32_t total, std::string data) {
  return envelope(total, std::move(data), total);
}

TEST(RentalHistoryReader, ReadsAWindowOfRows) {
  const std::string body = envelope(
      2, row() + "," + row("<i class=\\\"cc-DOGE\\\"></i>&nbsp;12.50", "12/31/2100 11:59 pm",
                           "01/01/2024 12:00 pm"));
  // The reply names no rig, so the id checked on the page can only come from this argument.
  auto page = parse_rental_history(body, "4242", 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rig_id, "4242");
  EXPECT_EQ(page->start, 0U);
  EXPECT_EQ(page->total_records, 2U);
  ASSERT_EQ(page->rows.size(), 2U);
  EXPECT_EQ(page->rows[0], (RentalHistoryRow{"0.00012", MarketCurrency::BTC,
                                             RentalTime{2024, 2, 29, 0, 5},
                                             RentalTime{2024, 3, 1, 13, 30}}));
  // The &nbsp; entity counts as a blank and 12.50 loses its trailing zero. This rental ends before
  // it starts and is still accepted, so the reader demands no order between the two times.
  EXPECT_EQ(page->rows[1], (RentalHistoryRow{"12.5", MarketCurrency::DOGE,
                                             RentalTime{2100, 12, 31, 23, 59},
                                             RentalTime{2024, 1, 1, 12, 0}}));
}

TEST(RentalHistoryReader, TheWindowMustAnswerTheRequest) {
  // An accepted window starts at a multiple of 25 and holds min(25, total - start) rows: 60 - 50
  // leaves 10, so 9 and 11 are both refused. Start 10 is refused although 25 rows would fit behind
  // it, and so is start 100 of 200. A filtered count other than the total, or a draw other than 1,
  // is refused too. The largest total taken is 100000.
  struct Case {
    std::string body;
    std::uint32_t start;
    bool accepted;
  } cases[] = {
      {envelope(0, ""), 0, true},
      {envelope(0, ""), 25, false},
      {envelope(60, rows(10)), 50, true},
      {envelope(60, rows(11)), 50, false},
      {envelope(60, rows(9)), 50, false},
      {envelope(60, ""), 75, false},
      {envelope(100, rows(25)), 75, true},
      {envelope(100, rows(25)), 10, false},
      {envelope(200, rows(25)), 100, false},
      {envelope(3, rows(3), 3, 2), 0, false},
      {envelope(3, rows(3), 4), 0, false},
      {envelope(100001, rows(25), 100001), 0, false},
      {envelope(100000, rows(25), 100000), 0, true},
  };
  for (const auto& c : cases) {
    auto page = parse_rental_history(c.body, "7", c.start);
    if (c.accepted) {
      EXPECT_TRUE(page) << c.body.substr(0, 80) << " start " << c.start;
    } else {
      // The fatal check must come first, because error() may only be read from a failed result.
      // The body is cut to 80 characters since 25 rows would flood the message.
      ASSERT_FALSE(page) << c.body.substr(0, 80) << " start " << c.start;
      EXPECT_EQ(page.error(), E::Inconsistent) << c.body.substr(0, 80) << " start " << c.start;
    }
  }
  // A rig without rentals is a success with no rows, not an error.
  auto empty = parse_rental_history(envelope(0, ""), "7", 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->total_records, 0U);
}

TEST(RentalHistoryReader, RecordShapes) {
  // The same six cells by position instead of by name: row class, view, start, end, price, renter.
  const std::string array_row =
      "[null,\"v\",\"01/02/2024 03:04 pm\",\"01/02/2024 05:04 pm\",\"<i class=\\\"cc-ETH\\\"></i>1\","
      "\"r\"]";
  // Both the envelope and a row may be an object or an array, but the member set is strict:
  // additional, repeated or absent members are refused. Only DT_RowClass may be left out or null,
  // and a number in its place is refused. Every refusal here is Structure, even for a negative
  // count, so the table needs no error column.
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {"[1,1,1,[" + row() + "]]", true},
      {"[1,1,1,[" + row() + "],5]", false},
      {"[1,1,1]", false},
      {"{\"draw\":1,\"recordsTotal\":1,\"recordsFiltered\":1,\"data\":[" + row() + "],\"x\":1}", false},
      {envelope(1, array_row), true},
      {envelope(1, "[null,\"v\",\"01/02/2024 03:04 pm\",\"01/02/2024 05:04 pm\",\"1\"]"), false},
      {envelope(1, row(btc_price(), "02/29/2024 12:05 am", "03/01/2024 01:30 pm", ",\"x\":\"\"")), false},
      {envelope(1, "{\"view\":\"\",\"start\":\"01/02/2024 03:04 pm\",\"end\":\"01/02/2024 03:04 pm\","
                   "\"price\":\"<i class=\\\"icon-btc\\\"></i>1\",\"renter\":\"\"}"), true},
      {envelope(1, "{\"DT_RowClass\":null,\"view\":\"\",\"start\":\"01/02/2024 03:04 pm\","
                   "\"end\":\"01/02/2024 03:04 pm\",\"price\":\"<i class=\\\"icon-btc\\\"></i>1\","
                   "\"renter\":\"\"}"), true},
      {envelope(1, "{\"DT_RowClass\":3,\"view\":\"\",\"start\":\"01/02/2024 03:04 pm\","
                   "\"end\":\"01/02/2024 03:04 pm\",\"price\":\"<i class=\\\"icon-btc\\\"></i>1\","
                   "\"renter\":\"\"}"), false},
      {envelope(1, "{\"DT_RowClass\":\"\",\"view\":\"\",\"start\":\"01/02/2024 03:04 pm\","
                   "\"end\":\"01/02/2024 03:04 pm\",\"price\":\"<i class=\\\"icon-btc\\\"></i>1\"}"), false},
      {"{\"draw\":\"1\",\"recordsTotal\":0,\"recordsFiltered\":0,\"data\":[]}", false},
      {"{\"draw\":1,\"recordsTotal\":-1,\"recordsFiltered\":0,\"data\":[]}", false},
      {"{\"draw\":1,\"recordsTotal\":0,\"recordsFiltered\":0,\"data\":{}}", false},
      {"{\"draw\":1,\"draw\":1,\"recordsTotal\":0,\"recordsFiltered\":0,\"data\":[]}", false},
      // A row that names its renter twice: neither is taken.
      {envelope(1, row(btc_price(), "02/29/2024 12:05 am", "03/01/2024 01:30 pm", ",\"renter\":\"r2\"")), false},
      {"{\"draw\":1,\"recordsTotal\":0,\"recordsFiltered\":0,\"data\":[]} x", false},
  };
  for (const auto& c : cases) {
    auto page = parse_rental_history(c.body, "7", 0);
    if (c.accepted) {
      EXPECT_TRUE(page) << c.body;
    } else {
      ASSERT_FALSE(page) << c.body;
      EXPECT_EQ(page.error(), E::Structure) << c.body;
    }
  }
}

TEST(RentalHistoryReader, PriceCells) {
  // The cell must hold one empty <i> with a known class, followed by the amount. The class is
  // matched with its case: cc-LTC-alt still reads as LTC, while a second class word is refused. A
  // missing amount is a Number error, not Structure, and 110 digits exceed a Limit.
  struct Case {
    std::string price;
    std::optional<E> error;
    // Read only for accepted cases, so refusals can leave it at the default.
    MarketCurrency currency = MarketCurrency::BTC;
  } cases[] = {
      {"<i class=\\\"icon-btc\\\"></i>0.00012", std::nullopt},
      {"<i class=\\\"cc-LTC-alt\\\"></i> 3", std::nullopt, MarketCurrency::LTC},
      {"<i class=\\\"cc-BCH\\\"></i> 3", std::nullopt, MarketCurrency::BCH},
      {"<i class=\\\"icon-btc extra\\\"></i>1", E::Structure},
      {"<i class=\\\"ICON-BTC\\\"></i>1", E::Structure},
      {"<i class=\\\"icon-btc\\\"></i><i class=\\\"icon-btc\\\"></i>1", E::Structure},
      {"<i class=\\\"icon-btc\\\">x</i>1", E::Structure},
      {"<i></i>1", E::Structure},
      {"1", E::Structure},
      {"<i class=\\\"icon-btc\\\"></i>1.2.3", E::Number},
      {"<i class=\\\"icon-btc\\\"></i>", E::Number},
      {"<i class=\\\"icon-btc\\\"></i>" + std::string(110, '1'), E::Limit},
  };
  for (const auto& c : cases) {
    auto page = parse_rental_history(envelope(1, row(c.price)), "7", 0);
    if (!c.error) {
      ASSERT_TRUE(page) << c.price;
      EXPECT_EQ(page->rows[0].currency, c.currency) << c.price;
    } else {
      ASSERT_FALSE(page) << c.price;
      EXPECT_EQ(page.error(), *c.error) << c.price;
    }
  }
}

TEST(RentalHistoryReader, CellLimits) {
  // The other cells stay valid in both builders, so the length of one cell is the only thing that
  // can be refused. Both limits are inclusive: 2048 and 1024 bytes pass, one more does not.
  auto with_view = [](std::size_t n) {
    return envelope(1, "{\"view\":\"" + std::string(n, 'v') +
                           "\",\"start\":\"01/02/2024 03:04 pm\",\"end\":\"01/02/2024 03:04 pm\","
                           "\"price\":\"<i class=\\\"icon-btc\\\"></i>1\",\"renter\":\"\"}");
  };
  auto with_renter = [](std::size_t n) {
    return envelope(1, "{\"view\":\"\",\"start\":\"01/02/2024 03:04 pm\",\"end\":\"01/02/2024 "
                       "03:04 pm\",\"price\":\"<i class=\\\"icon-btc\\\"></i>1\",\"renter\":\"" +
                           std::string(n, 'r') + "\"}");
  };
  EXPECT_TRUE(parse_rental_history(with_view(2048), "7", 0));
  EXPECT_EQ(parse_rental_history(with_view(2049), "7", 0).error(), E::Limit);
  EXPECT_TRUE(parse_rental_history(with_renter(1024), "7", 0));
  EXPECT_EQ(parse_rental_history(with_renter(1025), "7", 0).error(), E::Limit);

  std::string padded = envelope(0, "");
  // Blanks after the closing brace are legal JSON, so padding changes the size and nothing else.
  // The body passes at exactly kMaxRentalHistoryBytes.
  padded.append(kMaxRentalHistoryBytes - padded.size(), ' ');
  EXPECT_TRUE(parse_rental_history(padded, "7", 0));
  padded.push_back(' ');
  EXPECT_EQ(parse_rental_history(padded, "7", 0).error(), E::Limit);
}

TEST(RentalHistoryReader, RentalTimes) {
  // The form is fixed: two-digit month, day, hour and minute, a lower-case am or pm, and nothing
  // after it. Hours run from 1 to 12, so 12:05 am becomes 0:05 and 12:00 pm stays 12:00. Years run
  // from 2000 to 2100; 2000 is a leap year, but 2100 is not, as 400 does not divide it, so its 29
  // February is refused.
  struct Case {
    std::string_view text;
    std::optional<RentalTime> time;
    // Only the month with a letter in it overrides this and expects Number.
    E error = E::Structure;
  } cases[] = {
      {"02/29/2024 12:05 am", RentalTime{2024, 2, 29, 0, 5}},
      {"12/31/2100 11:59 pm", RentalTime{2100, 12, 31, 23, 59}},
      {"01/01/2000 12:00 pm", RentalTime{2000, 1, 1, 12, 0}},
      {"02/29/2000 01:00 am", RentalTime{2000, 2, 29, 1, 0}},
      {"06/15/2030 11:00 am", RentalTime{2030, 6, 15, 11, 0}},
      {"06/15/2030 01:00 pm", RentalTime{2030, 6, 15, 13, 0}},
      {"02/29/2023 12:05 am", std::nullopt},
      {"02/29/2100 12:05 am", std::nullopt},
      {"04/31/2024 12:05 am", std::nullopt},
      {"13/01/2024 01:00 pm", std::nullopt},
      {"00/01/2024 01:00 pm", std::nullopt},
      {"01/00/2024 01:00 pm", std::nullopt},
      {"01/01/1999 01:00 pm", std::nullopt},
      {"01/01/2101 01:00 pm", std::nullopt},
      {"01/01/2024 00:00 am", std::nullopt},
      {"01/01/2024 13:00 pm", std::nullopt},
      {"01/01/2024 01:60 pm", std::nullopt},
      {"12/31/2100 11:59 PM", std::nullopt},
      {"12/31/2100 11:59 xm", std::nullopt},
      {"1/31/2024 01:00 pm", std::nullopt},
      {"01/31/2024 01:00 pm ", std::nullopt},
      {"01-31-2024 01:00 pm", std::nullopt},
      {"0a/31/2024 01:00 pm", std::nullopt, E::Number},
      {"01/31/2024 01:0\xC3 pm", std::nullopt},
  };
  for (const auto& c : cases) {
    auto time = parse_rental_time(c.text);
    if (c.time) {
      ASSERT_TRUE(time) << c.text;
      EXPECT_EQ(*time, *c.time) << c.text;
    } else {
      ASSERT_FALSE(time) << c.text;
      EXPECT_EQ(time.error(), c.error) << c.text;
    }
  }
  // A bad time anywhere in the rows refuses the whole page.
  EXPECT_EQ(parse_rental_history(envelope(2, row() + "," + row(btc_price(), "02/30/2024 12:05 am")),
                                 "7", 0)
                .error(),
            E::Structure);
}

}  // namespace
}  // namespace bw
