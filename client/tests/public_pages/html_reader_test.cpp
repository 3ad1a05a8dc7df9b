#include "client/public_pages/html_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "client/public_pages/page_values.h"

namespace bw {
namespace {

using E = PageParseError;

template <class T>
std::optional<E> code_of(const PageResult<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

std::string nested(std::string_view open, std::string_view close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += "x";
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(HtmlReader, ClassTokensMatchWholeTokensOnly) {
  struct Case {
    std::string html;
    std::optional<E> error;
  } cases[] = {
      {R"(<div class="a want">x</div>)", std::nullopt},
      {"<div class='want\tb'>x</div>", std::nullopt},
      {R"(<div class="wanted">x</div>)", E::Structure},
      {R"(<DIV class="want">x</DIV>)", E::Structure},
      {R"(<!-- <div class="want">x</div> -->)", E::Structure},
      {R"(<script><div class="want">x</div></script>)", E::Structure},
      {R"(<style type="a>b"><div class="want"></div></style>)", E::Structure},
      {R"(<div class="want">x</div><div class="want">y</div>)", E::Duplicate},
      {R"(<div class="want"><div class="want">y</div></div>)", E::Duplicate},
      {R"(<div class="want">x)", E::Structure},
      {R"(<div class="want>x</div>)", E::Structure},
      {R"(<!-- never closed <div class="want">x</div>)", E::Structure},
      {R"(<div class="want" class="b">x</div>)", E::Duplicate},
      {"a <", E::Structure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(find_unique_div_by_class(c.html, "want")), c.error) << c.html;
  }
}

TEST(HtmlReader, FoundDivCarriesItsSliceAndBounds) {
  const std::string html =
      R"(<p>a < b</p><div id=top class="want"><div>in</div><div title="</div>">t</div></div>tail)";
  auto div = find_unique_div_by_class(html, "want");
  ASSERT_TRUE(div);
  EXPECT_EQ(div->inner, R"(<div>in</div><div title="</div>">t</div>)");
  EXPECT_EQ(div->attributes.find("id"), "top");
  EXPECT_EQ(html.substr(div->start, 4), "<div");
  EXPECT_EQ(html.substr(div->end), "tail");
}

TEST(HtmlReader, NestingLimitIs64) {
  const std::string ok = R"(<div class="w">)" + nested("<div>", "</div>", 63) + "</div>";
  EXPECT_TRUE(find_unique_div_by_class(ok, "w"));
  const std::string deep = R"(<div class="w">)" + nested("<div>", "</div>", 64) + "</div>";
  EXPECT_EQ(code_of(find_unique_div_by_class(deep, "w")), E::Limit);

  EXPECT_EQ(find_elements(nested("<b>", "</b>", 64), "b")->size(), 64U);
  EXPECT_EQ(code_of(find_elements(nested("<b>", "</b>", 65), "b")), E::Limit);
}

TEST(HtmlReader, DivEventLimitIs10000) {
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<div></div>";
  EXPECT_EQ(code_of(find_unique_div_by_class(html + R"(<div class="w"></div>)", "w")), E::Limit);
  EXPECT_TRUE(find_unique_div_by_class(R"(<div class="w"></div>)" + html.substr(11), "w"));
}

TEST(HtmlReader, FindElementsIsAPlainTextSearch) {
  auto divs = find_elements(R"(<!-- <div a=1>c</div> --><script><div>s</div></script>)", "div");
  ASSERT_TRUE(divs);
  ASSERT_EQ(divs->size(), 2U);
  EXPECT_EQ(divs->at(0).attributes.find("a"), "1");
  EXPECT_EQ(divs->at(1).inner, "s");

  // Nested same-name elements follow their parent; other names are passed over.
  auto spans = find_elements(R"(<spanx>no</spanx><span id=o>a<span id=i>b</span>c</span>)", "span");
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->size(), 2U);
  EXPECT_EQ(spans->at(0).inner, "a<span id=i>b</span>c");
  EXPECT_EQ(spans->at(1).attributes.find("id"), "i");

  // A '>' inside a quoted value does not end the tag.
  auto links = find_elements(R"(<a title="x > y" href=/r>text</a>)", "a");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->at(0).attributes.find("title"), "x > y");
  EXPECT_EQ(links->at(0).inner, "text");

  EXPECT_EQ(code_of(find_elements("<b>never closed", "b")), E::Structure);
  EXPECT_EQ(code_of(find_elements("text <b", "b")), E::Structure);
  EXPECT_EQ(code_of(find_elements("<b title='x>y</b>", "b")), E::Structure);
  EXPECT_EQ(find_elements("none here", "b")->size(), 0U);
}

TEST(HtmlReader, SingleElementText) {
  EXPECT_EQ(*find_single_element_text("<h3> 12 <i>k</i></h3>", "h3"), "12 k");
  EXPECT_EQ(code_of(find_single_element_text("<p>x</p>", "h3")), E::Structure);
  EXPECT_EQ(code_of(find_single_element_text("<h3>1</h3><h3>2</h3>", "h3")), E::Structure);
  EXPECT_EQ(code_of(find_single_element_text("<h3>1 < 2</h3>", "h3")), E::Structure);
}

TEST(HtmlReader, Attributes) {
  auto a = parse_attributes(" checked class=x ");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 2U);
  EXPECT_EQ(a->find("checked"), "");
  EXPECT_EQ(a->find("class"), "x");

  auto b = parse_attributes("a = 'q r' b=\"s\"c=t\xC2\xA0" "d");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->find("a"), "q r");
  EXPECT_EQ(b->find("b"), "s");
  EXPECT_EQ(b->find("c"), "t");  // an unquoted value ends at Unicode white space
  EXPECT_EQ(b->find("d"), "");

  EXPECT_EQ(parse_attributes("\xE3\x80\x80 ")->size(), 0U);
  EXPECT_EQ(code_of(parse_attributes("a=1 a=2")), E::Duplicate);
  EXPECT_EQ(code_of(parse_attributes("a=\"open")), E::Structure);
  EXPECT_EQ(code_of(parse_attributes("=x")), E::Structure);
  EXPECT_EQ(code_of(parse_attributes("a= ")), E::Structure);
}

TEST(HtmlReader, HtmlToText) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"a<b>b</b>c", "abc"},
      {"  one&nbsp;two \n\t three  ", "one two three"},
      {"&nb<i>sp;x", "x"},
      {"<a title='1 > 0'>v</a>", "v"},
      {"x\xE2\x80\x83y\xC2\xA0", "x y"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(*html_to_text(c.in), c.out) << c.in;
  EXPECT_EQ(code_of(html_to_text("1 < 2")), E::Structure);
  EXPECT_EQ(code_of(html_to_text("<a title='x>")), E::Structure);
}

TEST(PageValues, SmallCountsAndRentalHours) {
  EXPECT_EQ(*parse_small_count("0001234"), 1234U);
  EXPECT_EQ(*parse_small_count("9999999"), 9999999U);
  for (std::string_view bad : {"", "12345678", "+1", "-1", "1,000", " 1"}) {
    EXPECT_EQ(code_of(parse_small_count(bad)), E::Number) << bad;
  }
  EXPECT_EQ(*parse_rental_hours("<span>24hrs</span>"), 24U);
  EXPECT_EQ(*parse_rental_hours(" 3hrs (min)"), 3U);
  EXPECT_EQ(code_of(parse_rental_hours("24 hrs")), E::Number);
  EXPECT_EQ(code_of(parse_rental_hours("24h")), E::Structure);
  EXPECT_EQ(code_of(parse_rental_hours("24<hrs")), E::Structure);
}

TEST(PageValues, HashRates) {
  struct Case {
    std::string_view in;
    std::optional<HashRate> out;
    std::optional<E> error;
  } cases[] = {
      {"850T", HashRate{"850", HashRateUnit::T}, {}},
      {"850Th/s", HashRate{"850", HashRateUnit::T}, {}},
      {"01.50P", HashRate{"1.5", HashRateUnit::P}, {}},
      {"2E", HashRate{"2", HashRateUnit::E}, {}},
      {"0", HashRate{"0", HashRateUnit::H}, {}},
      {"0.000", HashRate{"0", HashRateUnit::H}, {}},
      {"0.0K", HashRate{"0", HashRateUnit::K}, {}},
      {"850", {}, E::Format},
      {"850 PH/s", {}, E::Format},
      {"h/s", {}, E::Format},
      {"", {}, E::Format},
      {"850t", {}, E::Format},
      {"T", {}, E::Number},
      {"850 T", {}, E::Number},
      {"-1T", {}, E::Number},
      {"8\xC2\xB5T", {}, E::Format},
  };
  for (const auto& c : cases) {
    auto r = parse_hash_rate_text(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.out) << c.in;
    } else {
      EXPECT_EQ(code_of(r), c.error) << c.in;
    }
  }
}

}  // namespace
}  // namespace bw
