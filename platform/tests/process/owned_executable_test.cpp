#include "platform/process/owned_executable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/file_arrival.h"
#include "testing/temp_dir.h"

namespace bw {
namespace {

TEST(OwnedExecutable, RefusesWhatOthersMayChange) {
  struct Case {
    mode_t file_mode;
    mode_t folder_mode;
    bool accepted;
  };
  const Case cases[] = {
      {0700, 0700, true},  {0755, 0755, true},   {0702, 0700, false}, {0720, 0700, false},
      {0600, 0700, false}, {0700, 0770, false}, {0700, 0707, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir / "program";
    testing::write_text_file(path, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
    auto file = open_file_exclusive_read(path);
    auto folder = bind_directory_path(dir.path());
    ASSERT_TRUE(file.ok() && folder.ok());
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
    const auto checked = check_owned_executable(*file, *folder);
    EXPECT_EQ(checked.ok(), c.accepted) << std::oct << c.file_mode << " " << c.folder_mode;
    if (!c.accepted) {
      EXPECT_EQ(checked.error(), PlatformError::Unsafe);
    }
    ::chmod(dir.path().c_str(), 0700);
  }
}

TEST(OwnedExecutable, TheProgramGetsItsOwnPathAsItsOnlyArgument) {
  testing::TempDir dir;
  const std::string path = dir / "brackenway";
  std::filesystem::copy_file(BW_ARGV_PROBE, path);
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  auto file = open_file_exclusive_read(path);
  auto folder = bind_directory_path(dir.path());
  ASSERT_TRUE(file.ok() && folder.ok());
  testing::FileArrival arrival(dir.path());
  ASSERT_TRUE(arrival.watching());

  ASSERT_TRUE(start_owned_executable(*file, *folder).ok());
  const auto record = arrival.wait("argv-record");
  ASSERT_TRUE(record.has_value());
  // argc 1, not 0: a program started with an empty argument list reads
  // argv[0] as a null pointer.
  EXPECT_EQ(*record, "1\n" + path + "\n");
}

}  // namespace
}  // namespace bw
