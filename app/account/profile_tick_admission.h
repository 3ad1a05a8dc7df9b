#pragma once
// What lets the idle account tick trust an admission it already ran: a
// cheap stamp of everything the full admission read. The store's connection
// change mark (the same connection, no commit by another one, no row written
// by this one, the same schema cookie), and for the database file, its
// folder and every file and folder the profile was admitted on, the held
// descriptor's identity, size and times by fstat together with the identity
// its path names now. A file rewritten in place, replaced, renamed or
// removed, or a folder whose entries changed or that was replaced, gives
// another stamp. Equal stamps mean that a full admission would read what it
// read last time; any difference, or a stamp that cannot be taken, means
// the tick admits the profile in full again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files/object_stamp.h"
#include "profile/open_profile/initialization/credential_layout.h"
#include "profile/open_profile/initialization/native_profile.h"
#include "profile/sqlite/connection_change_mark.h"
#include "profile/store/database/customer_database.h"

namespace bw {

struct ProfileAdmissionStamp {
  ConnectionChangeMark connection;
  std::vector<ObjectStamp> entries;  // held files and folders

  friend bool operator==(const ProfileAdmissionStamp&, const ProfileAdmissionStamp&) = default;
};

// What the stamps of one profile learned: its held objects, and the store's
// change mark as last read with the connection's own counts then.
struct AdmissionStampMemo {
  HeldObjectMemo held_objects;
  std::optional<ConnectionChangeMark> mark;
  OwnChangeCounts own;

  void clear() {
    held_objects.clear();
    mark.reset();
    own = {};
  }
};

// The stamp of an open profile: its store, and the native profile's files or
// the credential layout it was admitted through (either may be absent).
// None when any part cannot be read. `memo`: kept by the caller between
// stamps of the same profile, so that an unchanged profile reads nothing
// but the connection's own counts and the held objects' events
// (stamp_held_objects): the store's change mark is read again whenever the
// connection's own work moved (a row written, a rollback, a commit, a
// transaction open) or the held objects were read, and every name is
// looked up again after the connection's own work.
std::optional<ProfileAdmissionStamp> stamp_profile_admission(CustomerDatabase& store,
                                                             const NativeProfileFiles* files,
                                                             const CredentialLayout* layout,
                                                             AdmissionStampMemo* memo = nullptr);

// However unchanged the stamp, the tick admits the profile in full again at
// least this often, so that whatever a stamp cannot see (a write through
// another process's descriptor that keeps size and times) is found within
// this bound.
inline constexpr std::chrono::seconds kTickFullAdmissionInterval{120};

// The last full admission the tick made, and how many it made (tests read
// the count to prove that an unchanged profile is not admitted again).
struct TickAdmission {
  const void* handle = nullptr;  // the handle it was made on
  std::optional<ProfileAdmissionStamp> stamp;
  std::chrono::nanoseconds admitted_at{0};
  std::uint64_t full_admissions = 0;
  // What the stamps learned of the profile's held objects.
  AdmissionStampMemo stamps;

  void forget() {
    handle = nullptr;
    stamp.reset();
    stamps.clear();
  }
};

}  // namespace bw
