#pragma once
// The progress line of the command in flight, as the window shows it.

#include <string>

namespace bw {

struct CommandProgress {
  std::string text;
  std::string detail;  // a folder path
};

}  // namespace bw
