#include "core/context/request_inputs.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(RequestInputs, DecimalText) {
  struct Case {
    std::string text;
    const char* canonical;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"007", "7"},
      {"0.50", "0.5"},
      {"12.000", "12"},
      {"000", "0"},
      {"0.0001", "0.0001"},
      {"0", "0"},
      {"5.", nullptr},
      {".5", nullptr},
      {"1.2.3", nullptr},
      {"+1", nullptr},
      {"1e3", nullptr},
      {" 1", nullptr},
      {"", nullptr},
      {std::string(25, '1'), nullptr},
      {"1." + std::string(13, '1'), nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_decimal_text(c.text);
    if (c.canonical == nullptr) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), ContextFailure::Identity);
    } else {
      EXPECT_EQ(r.value(), c.canonical) << c.text;
    }
  }
  const std::string widest = std::string(24, '1') + "." + std::string(12, '2');
  EXPECT_EQ(widest.size(), 37U);
  EXPECT_EQ(parse_decimal_text(widest).value(), widest);
  EXPECT_EQ(parse_decimal_text(std::string(24, '9') + "." + std::string(12, '0')).value(),
            std::string(24, '9'));
}

}  // namespace
}  // namespace bw
