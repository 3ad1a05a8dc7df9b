// The replay driver of a fuzz target built without libFuzzer (the GCC
// sanitizer build): runs the target once on every file named, a folder
// naming each file in it. It takes libFuzzer's replay form, `-runs=0` and
// `-artifact_prefix=…` included, so scripts/fuzz.sh drives either build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool run_one(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so ASan sees a read past its end.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  const std::uint8_t* data = input.empty() ? nullptr : input.data();
  LLVMFuzzerTestOneInput(data, input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t ran = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-")) continue;  // libFuzzer's flags mean nothing here
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      if (error) {
        std::fprintf(stderr, "replay: cannot list %s\n", argv[i]);
        ok = false;
      }
      for (const auto& file : files) {
        ok = run_one(file) && ok;
        ++ran;
      }
    } else {
      ok = run_one(argv[i]) && ok;
      ++ran;
    }
  }
  std::fprintf(stderr, "replay: %zu inputs run\n", ran);
  return ok && ran > 0 ? 0 : 1;
}
