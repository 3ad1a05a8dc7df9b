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

// Two values are enough to tell which step failed: number() answers First unless told otherwise,
// pair() and step() answer Second.
enum class Fault { First, Second };

Result<int, Fault> number(bool ok, int value, Fault fault = Fault::First) {
  if (!ok) return Err{fault};
  return value;
}

Result<std::tuple<int, std::string>, Fault> pair(bool ok) {
  if (!ok) return Err{Fault::Second};
  return std::tuple<int, std::string>{2, "two"};
}

// Records its name before looking at ok, so a failing step still shows up in ran; a missing name
// means the step was never reached.
Status<Fault> step(bool ok, std::vector<std::string>& ran, const char* name) {
  ran.push_back(name);
  if (!ok) return Err{Fault::Second};
  return Ok<Fault>();
}

// Every form in one caller; each flag makes its step fail.
Result<std::string, Fault> caller(std::vector<bool> ok, std::vector<std::string>& ran) {
  // ok must hold four flags, since the indexing is unchecked.
  BW_TRY(const int declared, number(ok[0], 1));
  ran.push_back("declared");
  // The extra parentheses keep the comma inside the structured binding from splitting the macro's
  // first argument in two.
  BW_TRY((auto [two, name]), pair(ok[1]));
  ran.push_back("pair");
  int assigned = 0;
  BW_TRY(assigned, number(ok[2], 3));
  BW_TRY_STATUS(step(ok[3], ran, "status"));
  // With every step passing this joins "1", "2", "two" and "3" into "12two3".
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
  // In the third row both of the last two steps would fail. Getting First, with no "status" in
  // ran, shows that the later step did not run and did not replace the earlier error. In the last
  // row "status" is present because step() records before it fails.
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
  // A unique_ptr cannot be copied, so this builds only while the macro moves the value out.
  BW_TRY(auto box, boxed(5));
  return *box;
}

TEST(ResultTry, MoveOnlyValue) {
  auto out = unboxed();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, 5);
}

// A failure passed on as the caller's own error, through a converter that
// answers an Err or one that answers the plain error value.
struct Mine {
  Fault from;
  // Tells which converter built the error: true from marked(), false from plain().
  bool marked;
};
Err<Mine> marked(Fault f) { return Err{Mine{f, true}}; }
Mine plain(Fault f) { return Mine{f, false}; }

// sum is declared ahead of the branches because it is returned after them; ok needs two flags.
// "after" is recorded only when both steps passed.
Result<int, Mine> converted(bool through_marked, std::vector<bool> ok, std::vector<std::string>& ran) {
  int sum = 0;
  if (through_marked) {
    BW_TRY_AS(marked, sum, number(ok[0], 1));
    BW_TRY_STATUS_AS(marked, step(ok[1], ran, "status"));
  } else {
    BW_TRY_AS(plain, sum, number(ok[0], 1));
    BW_TRY_STATUS_AS(plain, step(ok[1], ran, "status"));
  }
  ran.push_back("after");
  return sum;
}

TEST(ResultTry, ConverterAnswersAnErrOrThePlainError) {
  for (const bool through_marked : {true, false}) {
    std::vector<std::string> ran;
    auto out = converted(through_marked, {true, true}, ran);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"status", "after"}));

    // ran and out are reused for each scenario, so the names left by the previous call must go
    // first.
    ran.clear();
    out = converted(through_marked, {false, true}, ran);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().from, Fault::First);
    EXPECT_EQ(out.error().marked, through_marked);
    EXPECT_TRUE(ran.empty());

    ran.clear();
    out = converted(through_marked, {true, false}, ran);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().from, Fault::Second);
    EXPECT_EQ(out.error().marked, through_marked);
    // The failing step recorded itself, but "after" is absent: the converted failure left the
    // function at once.
    EXPECT_EQ(ran, (std::vector<std::string>{"status"}));
  }
}

}  // namespace
}  // namespace bw
