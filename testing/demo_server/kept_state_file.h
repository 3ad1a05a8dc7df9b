#pragma once
// The file the demonstration's fake service keeps its state in between
// starts: read whole at start, replaced whole (a temporary beside it,
// flushed to the disk, then renamed over it) whenever the state changes, so
// that a stop at any moment leaves either the earlier state or the new one.

#include <optional>
#include <string>

namespace bw::testing {

// The text of the file; nullopt with `why` empty when there is no file,
// or with `why` saying what failed.
std::optional<std::string> read_kept_state(const std::string& path, std::string& why);

// Replaces the file by `text`, readable by the owner only; false with `why`.
bool write_kept_state(const std::string& path, const std::string& text, std::string& why);

}  // namespace bw::testing
