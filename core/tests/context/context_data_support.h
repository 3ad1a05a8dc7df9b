#pragma once
// The provider-context records as the tests write and read them: the value
// form of an observed listing, and the context data from JSON text.

#include <optional>
#include <string_view>

#include "core/context/context_data.h"

namespace bw::context_test {

// The members in declaration order.
Json observed_listing_to_value(const ObservedListing& listing);

// The strict reader (no repeated member, nothing after the value), then the
// value-tree reader.
std::optional<ContextData> read_context_data(std::string_view text);

}  // namespace bw::context_test
