#pragma once
// The crash-and-resume suites' check of what the maker's service saw: one
// id, one body (nothing signed again under the same identity, so every
// recovery was resent byte for byte), and each recovery operation made
// under one request id.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_service/fake_service.h"

namespace bw::testing {

inline void expect_recoveries_resent_byte_for_byte(const std::vector<ServiceLogEntry>& log) {
  std::map<std::string, std::string> bodies;
  std::map<std::string, std::set<std::string>> recoveries;
  for (const auto& entry : log) {
    if (entry.request_id.empty()) continue;
    auto [at, fresh] = bodies.emplace(entry.request_id, entry.body);
    EXPECT_TRUE(fresh || at->second == entry.body) << entry.operation << " " << entry.request_id;
    if (entry.operation.ends_with("_recover")) recoveries[entry.operation].insert(entry.request_id);
  }
  for (const auto& [operation, ids] : recoveries) EXPECT_EQ(ids.size(), 1u) << operation;
}

}  // namespace bw::testing
