// libcurl's process-wide start with the wiping allocator. The start happens
// once per process, so each case runs in a fresh process of its own (a
// death test in the "threadsafe" style re-runs this program for it).

#include "client/http/http_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/http/http_agent.h"

namespace bw {
namespace {

class HttpLibraryStart : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HttpLibraryStart, AFreshProcessStartsItAndAgentsGetHandles) {
  EXPECT_EXIT(
      {
        const bool started = start_http_library();
        HttpAgent agent(HttpAgentConfig{});
        std::_Exit(started && start_http_library() && agent.easy_handle() != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// libcurl started before with its own allocator answers the wiping start
// with success and keeps the plain allocator: that is a failed start, and no
// agent may send anything through it.
TEST_F(HttpLibraryStart, LibcurlStartedBeforeIsAFailureAndNoAgentGetsAHandle) {
  EXPECT_EXIT(
      {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::_Exit(2);
        const bool started = start_http_library();
        HttpAgent agent(HttpAgentConfig{});
        std::_Exit(!started && !start_http_library() && agent.easy_handle() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bw
