#include <gtest/gtest.h>

#include <string>

#include "profile/backup/shutdown_receipts.h"

namespace bw {
namespace {

bool completed(const std::string& text) {
  return is_completed_shutdown_receipt(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

TEST(ShutdownReceipts, NameRule) {
  const std::string twenty(20, '9');
  const std::string ten(10, '8');
  struct Case {
    std::string path;
    bool receipt;
  };
  const Case cases[] = {
      {"shutdown-receipts/1-2-complete.json", true},
      {"shutdown-receipts/" + twenty + "-" + ten + "-complete.json", true},
      {"shutdown-receipts/1--complete.json", true},
      {"shutdown-receipts/-1-complete.json", false},
      {"shutdown-receipts/" + twenty + "9-1-complete.json", false},
      {"shutdown-receipts/1-" + ten + "1-complete.json", false},
      {"shutdown-receipts/1-2-3-complete.json", false},
      {"shutdown-receipts/1-a-complete.json", false},
      {"shutdown-receipts/1-2-complete.JSON", false},
      {"shutdown-receipts/12-complete.json", false},
      {"1-2-complete.json", false},
      {"shutdown-receipts/nested/1-2-complete.json", false},
      {"Shutdown-receipts/1-2-complete.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_shutdown_receipt_path(c.path), c.receipt) << c.path;
}

TEST(ShutdownReceipts, CompletionRule) {
  const std::string good =
      R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":5,"provider_retry":false})";
  struct Case {
    std::string text;
    bool completed;
  };
  const Case cases[] = {
      {good, true},
      {good + "\n", true},
      {R"([1,"complete",true,true,5,false])", true},
      {good + "{}", false},
      {R"({"schema_version":1,"phase":"Complete","paused":true,"drained":true,"at":5,"provider_retry":false})", false},
      {R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":0,"provider_retry":false})", false},
      {R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":-3,"provider_retry":false})", false},
      {R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":5,"provider_retry":true})", false},
      {R"({"schema_version":2,"phase":"complete","paused":true,"drained":true,"at":5,"provider_retry":false})", false},
      {R"({"schema_version":1,"phase":"complete","paused":false,"drained":true,"at":5,"provider_retry":false})", false},
      {R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":5,"provider_retry":false,"x":1})",
       false},
      {R"({"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":5})", false},
      {R"({"schema_version":1,"schema_version":1,"phase":"complete","paused":true,"drained":true,"at":5,"provider_retry":false})",
       false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(completed(c.text), c.completed) << c.text;
}

}  // namespace
}  // namespace bw
