#pragma once
// The one reader of MRR reply text into a value tree. A reply decides an
// outcome (a write confirmed, credentials rejected), so it must mean one
// thing: a repeated member name anywhere in it is refused, as are a
// byte-order mark, NUL bytes, nesting past 127 levels and anything but white
// space after the value. Numbers with a fraction are kept (MRR writes hours
// as floats), and -0 reads as the integer 0 just as -0.0 reads as 0.0; the
// readers decide what each member may be (an id or a count refuses both).

#include <optional>
#include <string_view>

#include "core/json/json.h"

namespace bw {

// The tree, or nothing; the callers bound the length first.
std::optional<Json> parse_mrr_reply_json(std::string_view text);

}  // namespace bw
