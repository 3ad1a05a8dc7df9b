#pragma once
// The program's main routine: platform, command line, window, storage
// admission, then the event loop; returns the process exit code (0, or 1
// after writing "Error: ..." to the error stream).

namespace bw {

int run_desktop(int argc, char** argv);

}  // namespace bw
