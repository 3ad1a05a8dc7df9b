#pragma once
// A sealed segment's file as a backup's capture hands it on: its name, the
// identity it was bound with and its size, no descriptor held.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "profile/backup/archive_segment_copies.h"

namespace bw::backup_test {

inline ArchiveSegmentSource segment_source(const std::string& path) {
  auto file = open_file_shared_read(path);
  EXPECT_TRUE(file) << path;
  if (!file) return {};
  struct stat status {};
  EXPECT_EQ(::fstat(file->handle(), &status), 0);
  return {path.substr(path.rfind('/') + 1), file_binding_of(*file), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace bw::backup_test
