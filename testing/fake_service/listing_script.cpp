#include "testing/fake_service/listing_script.h"

#include <string>
#include <utility>

namespace bw::testing {

std::string FakeListingService::State::next_id(std::string_view prefix) {
  std::string number = std::to_string(++issued);
  return std::string(prefix) + "-" + std::string(number.size() < 10 ? 10 - number.size() : 0, '0') +
         number;
}

FakeListingService::FakeListingService(FakeService& service, ListingScenario scenario)
    : state_(std::make_shared<State>()) {
  state_->scenario = std::move(scenario);
  std::shared_ptr<State> state = state_;
  answer_permit_chain(service, state);
  answer_recoveries(service, state);
  answer_closings(service, state);
}

void FakeListingService::decide_next(ListingDecision decision) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->decisions.push_back(std::move(decision));
}

void FakeListingService::deny_next_permit(std::string reason) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->permit_denials.push_back(std::move(reason));
}

void FakeListingService::permit_endpoint_next(std::string endpoint) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->permit_endpoints.push_back(std::move(endpoint));
}

std::optional<ListingExecutionState> FakeListingService::execution_state(
    std::string_view execution_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->executions.find(execution_id);
  if (found == state_->executions.end()) return std::nullopt;
  return found->second.state;
}

std::optional<PreparedListingAuthorityV2> FakeListingService::permitted_authority(
    std::string_view execution_id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->executions.find(execution_id);
  if (found == state_->executions.end()) return std::nullopt;
  return found->second.authority;
}

}  // namespace bw::testing
