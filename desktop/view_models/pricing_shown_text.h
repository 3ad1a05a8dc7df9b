#pragma once
// Outside text (rig names, algorithms) shown for the owner to confirm. Lists
// the owner confirms are one rig per line, so a name must never be able to
// start a line of its own or reorder what is seen: control characters, line
// and paragraph separators and bidirectional formatting characters become
// U+FFFD. Everything else, and invalid UTF-8 (already U+FFFD), is kept.

#include <string>
#include <string_view>

namespace bw {

std::string shown_rig_text(std::string_view utf8);

}  // namespace bw
