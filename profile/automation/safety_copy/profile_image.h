#pragma once
// The profile as the safety copy and the history index installation compare
// it: one value loaded from a connection, equal only when the generation,
// the document text and the custody blob are all equal.
//
// The load is handed in by the caller, so that the profile's full verified
// load (installation binding and journals included) runs on the source and
// on the copy alike; the binding it checks is the caller's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

struct ProfileImage {
  std::uint64_t generation = 0;
  std::string document;
  std::vector<std::uint8_t> custody_blob;

  friend bool operator==(const ProfileImage&, const ProfileImage&) = default;
};

using VerifiedProfileLoad = std::function<ProfileResult<ProfileImage>(SqliteConnection& connection)>;

// Row 1 of bw_native_profile as stored: schema version 2 (1 is
// CutoverRequired), a generation below 2^53 and a row that exists (else
// Corrupt). It checks neither the document nor the binding; callers that
// need those pass the verified load instead.
ProfileResult<ProfileImage> read_profile_image(SqliteConnection& connection);

}  // namespace bw
