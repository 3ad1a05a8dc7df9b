// A program for the process tests: it records how it was started (its
// argument count and argv[0]) in "argv-record" beside its own file,
// published by rename so a reader never sees half of it.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char exe[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return 1;
  std::string folder(exe, static_cast<std::size_t>(length));
  folder.resize(folder.rfind('/'));
  const std::string part = folder + "/argv-record.part";
  std::FILE* out = std::fopen(part.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%d\n%s\n", argc, argc > 0 && argv[0] != nullptr ? argv[0] : "(none)");
  if (std::fclose(out) != 0) return 1;
  return std::rename(part.c_str(), (folder + "/argv-record").c_str()) == 0 ? 0 : 1;
}
