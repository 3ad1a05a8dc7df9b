#pragma once
// What every listing reply of the fake service is made of: the request's
// payload, the service's refusals and the reply frame with the binding's
// members.

#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "testing/fake_service/fake_service.h"

namespace bw::testing {

const Json& payload_of(const ServiceCall& call);

ServiceAnswer malformed();
ServiceAnswer conflict(std::string code);

// The members of every listing reply: the frame, the session's members and
// the rig's scope; `full` adds the rest of the binding the permit chain
// repeats. Listing replies carry neither grant nor currency.
Json listing_frame(const ServiceCall& call, const FakeService& fake, const Binding& binding,
                   std::string_view typ, bool full);

}  // namespace bw::testing
