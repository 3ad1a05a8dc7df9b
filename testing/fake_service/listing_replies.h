#pragma once
// What every listing reply of the fake service is made of: the request's
// payload, the service's refusals and the reply frame with the binding's
// members.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "testing/fake_service/fake_service.h"
#include "testing/fake_service/request_members.h"

namespace bw::testing {

const Json& payload_of(const ServiceCall& call);

ServiceAnswer malformed();
ServiceAnswer conflict(std::string code);

// The members of every listing reply: the frame, the session's members and
// the rig's scope; `full` adds the rest of the binding the permit chain
// repeats. Listing replies carry neither grant nor currency.
Json listing_frame(const ServiceCall& call, const FakeService& fake, const Binding& binding,
                   std::string_view typ, bool full);

// The execution a request names, under the permit and authority the service
// granted; null with `refusal` set to the service's conflict otherwise.
template <class Executions>
typename Executions::value_type* permitted_execution(Executions& executions, const Json& payload,
                                                     std::optional<ServiceAnswer>& refusal) {
  const auto found = executions.find(text(payload, "execution_id"));
  if (found == executions.end()) {
    refusal = conflict("control_execution_unknown");
    return nullptr;
  }
  if (text(payload, "permit_id") != found->second.permit_id ||
      text(payload, "listing_authority_digest") != found->second.authority_digest) {
    refusal = conflict("control_permit_mismatch");
    return nullptr;
  }
  return &*found;
}

}  // namespace bw::testing
