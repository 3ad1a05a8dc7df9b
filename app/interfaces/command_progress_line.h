#pragma once
// The progress line of the command in flight, as the window shows it.

#include <cstdint>
#include <string>

namespace bw {

struct CommandProgress {
  std::string text;
  std::string detail;  // a folder path
  // While the command waits out the marketplace's send pacing: the seconds
  // that wait asked for when it began (the window counts them down); 0 when
  // it does not wait.
  std::uint64_t wait_seconds = 0;
};

}  // namespace bw
