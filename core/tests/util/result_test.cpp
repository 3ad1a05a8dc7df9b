// Passing failures on: the caller gets the first failure unchanged and
// nothing after it runs; on success the value is declared or assigned.

#include "core/util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace bw {
namespace {

enum class Fault { First, Second };

Result<int, Fault> number(bool ok, int value, Fault fault = Fault::First) {
  if (!ok) return Err{fault};
  return value;
}

Result<std::tuple<int, std::string>, Fault> pair(bool ok) {
  if (!ok) return Err{Fault::Second};
  return std::tuple<int, std::string>{2, "two"};
}

Status<Fault> step(bool ok, std::vector<std::string>& ran, const char* name) {
  ran.push_back(name);
  if (!ok) return Err{Fault::Second};
  return Ok<Fault>();
}

// Every form in one caller; each flag makes its step fail.
Result<std::string, Fault> caller(std::vector<bool> ok, std::vector<std::string>& ran) {
  BW_TRY(const int declared, number(ok[0], 1));
  ran.push_back("declared");
  BW_TRY((auto [two, name]), pair(ok[1]));
  ran.push_back("pair");
  int assigned = 0;
  BW_TRY(assigned, number(ok[2], 3));
  BW_TRY_STATUS(step(ok[3], ran, "status"));
  return std::to_string(declared) + std::to_string(two) + name + std::to_string(assigned);
}

TEST(ResultTry, SuccessDeclaresAndAssigns) {
  std::vector<std::string> ran;
  auto out = caller({true, true, true, true}, ran);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "12two3");
  EXPECT_EQ(ran, (std::vector<std::string>{"declared", "pair", "status"}));
}

TEST(ResultTry, FirstFailureIsPassedOnAndStopsTheRest) {
  struct Case {
    std::vector<bool> ok;
    Fault fault;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {{false, true, true, true}, Fault::First, {}},
      {{true, false, true, true}, Fault::Second, {"declared"}},
      {{true, true, false, false}, Fault::First, {"declared", "pair"}},
      {{true, true, true, false}, Fault::Second, {"declared", "pair", "status"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    auto out = caller(c.ok, ran);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), c.fault);
    EXPECT_EQ(ran, c.ran);
  }
}

// Move-only values come out of the result without a copy.
Result<std::unique_ptr<int>, Fault> boxed(int v) { return std::make_unique<int>(v); }
Result<int, Fault> unboxed() {
  BW_TRY(auto box, boxed(5));
  return *box;
}

TEST(ResultTry, MoveOnlyValue) {
  auto out = unboxed();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, 5);
}

}  // namespace
}  // namespace bw
