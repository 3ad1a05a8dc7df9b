#pragma once
// What the rotation and segment suites do between their steps: reopen the
// profile as the application does, read and put back a file's bytes, list
// the sealed segments in a folder, and walk the settled road once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/price_journal/archive/archive_segment_name.h"
#include "profile/tests/crash/crash_checks.h"

namespace bw::crash_test {

// The profile handle over the folder's customer store, admitted as the road.
inline StorageResult<ProfileHandle> open_handle(const std::string& folder) {
  auto store = open_customer_database(folder);
  if (!store) return Err{store.error()};
  return ProfileHandle::open_store(std::move(*store), road_admission(), AdmissionCheck{});
}

inline std::uint64_t generation_of(ProfileHandle& handle) {
  return handle.read_profile_snapshot().value().snapshot.generation;
}

// A whole file's bytes; empty when it cannot be read.
inline std::string whole_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put_file_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names of the sealed segments in `folder`, sorted.
inline std::vector<std::string> segment_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kArchiveSegmentPrefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A storage result's profile kind; a failure outside the profile reads as Io.
inline std::optional<ProfileErrorKind> storage_kind(const auto& result) {
  if (result.ok()) return std::nullopt;
  if (result.error().kind != StorageErrorKind::Profile) return ProfileErrorKind::Io;
  return result.error().profile.kind;
}

// A prepared store in `folder` with the whole road walked and settled.
inline void walk_settled_road(const std::string& folder) {
  prepare_store(folder);
  auto store = open_customer_database(folder);
  ASSERT_TRUE(store.ok());
  walk_whole_road(*store);
}

}  // namespace bw::crash_test
