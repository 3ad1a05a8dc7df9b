#include "core/context/rig_scope.h"

#include <gtest/gtest.h>

#include "core/json/strict_json.h"

namespace bw {
namespace {

RigScope entry(std::string rig_id, std::uint64_t generation = 1,
               std::string proof_id = std::string(32, 'a')) {
  return RigScope{std::move(rig_id), generation, std::move(proof_id)};
}

TEST(RigScope, ValidListsByTable) {
  struct Case {
    std::vector<RigScope> scopes;
    bool valid;
    const char* what;
  };
  std::vector<RigScope> thousand;
  std::vector<RigScope> thousand_and_one;
  for (int i = 1; i <= 1001; ++i) {
    (i <= 1000 ? thousand : thousand_and_one).push_back(entry(std::to_string(i)));
  }
  thousand_and_one.insert(thousand_and_one.begin(), thousand.begin(), thousand.end());
  const Case cases[] = {
      {{}, false, "empty"},
      {{entry("1")}, true, "one"},
      {thousand, true, "1000 entries"},
      {thousand_and_one, false, "1001 entries"},
      {{entry("9"), entry("10")}, true, "numeric order, shorter first"},
      {{entry("10"), entry("9")}, false, "descending"},
      {{entry("12"), entry("12")}, false, "twice"},
      {{entry("0")}, false, "zero"},
      {{entry("012")}, false, "leading zero"},
      {{entry("+12")}, false, "sign"},
      {{entry("18446744073709551615")}, true, "u64 max"},
      {{entry("18446744073709551616")}, false, "beyond u64"},
      {{entry("1", 0)}, false, "generation 0"},
      {{entry("1", 9'223'372'036'854'775'806ULL)}, true, "generation 2^63-2"},
      {{entry("1", 9'223'372'036'854'775'807ULL)}, false, "generation 2^63-1"},
      {{entry("1", 1, std::string(31, 'a'))}, false, "proof 31"},
      {{entry("1", 1, std::string(32, 'A'))}, false, "proof upper case"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_rig_scope_list(c.scopes), c.valid) << c.what;
}

TEST(RigScope, ReadsBothFormsAndWritesDeclarationOrder) {
  const auto object = parse_strict_json(
      R"([{"proof_id":"p","generation":3,"rig_id":"7"},["8",4,"q"]])");
  auto scopes = scope_list_from_value(*object);
  ASSERT_TRUE(scopes);
  EXPECT_EQ(*scopes, (std::vector<RigScope>{{"7", 3, "p"}, {"8", 4, "q"}}));
  std::string out;
  ASSERT_TRUE(write_scope_list(out, *scopes));
  EXPECT_EQ(out,
            R"([{"rig_id":"7","generation":3,"proof_id":"p"},{"rig_id":"8","generation":4,"proof_id":"q"}])");

  for (const char* bad : {R"([{"rig_id":"7","generation":3}])",
                          R"([{"rig_id":"7","generation":3,"proof_id":"p","x":1}])",
                          R"([{"rig_id":"7","generation":"3","proof_id":"p"}])",
                          R"([{"rig_id":null,"generation":3,"proof_id":"p"}])",
                          R"([["7",3]])", R"({"rig_id":"7"})"}) {
    EXPECT_FALSE(scope_list_from_value(*parse_strict_json(bad))) << bad;
  }
  EXPECT_TRUE(scope_list_from_value(Json::array())->empty());
}

}  // namespace
}  // namespace bw
