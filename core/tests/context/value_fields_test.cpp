#include "core/tests/context/value_fields_support.h"

#include <gtest/gtest.h>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"

namespace bw {
namespace {

TEST(ValueFields, AddTheirMemberBesideOthers) {
  Json tree = Json::object();
  tree["other"] = 1;
  const std::vector<RigScope> scopes{{"9", 3, std::string(32, 'a')}};
  serialize_scope_field(tree, scopes);
  EXPECT_TRUE(json_equal(tree["scope"], scope_list_to_value(scopes)));
  EXPECT_EQ(canonical_json_bytes(tree["scope"]).value(),
            R"([{"generation":3,"proof_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","rig_id":"9"}])");

  const ContextData context{};
  serialize_context_field(tree, context);
  EXPECT_TRUE(json_equal(tree["context"], context_data_to_value(context)));
  EXPECT_EQ(tree["other"].get<int>(), 1);
}

}  // namespace
}  // namespace bw
