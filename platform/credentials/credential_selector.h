#pragma once
// The credential selector `credential-location.json` when the system itself
// makes the profile folder's `credentials.dpapi` the credential file in
// force. The selector is never written in place: it is staged as
// ".bw-selector-<attempt>.tmp" in the profile folder, recorded in a
// SelectorRecord by the caller, and committed by renaming the staged file,
// through its open descriptor, onto `credential-location.json` (never
// replacing one). Every step re-derives and re-reads what it depends on.
//
// `profile` is the profile folder's bound directory and `credential` the
// bound `credentials.dpapi` in it, both opened by the caller. On a
// case-sensitive file system the credential file must be named exactly
// "credentials.dpapi": the selector names that file, so another spelling
// would name a different or missing file.

#include <string>
#include <string_view>

#include "platform/credentials/selector_record.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/platform_error.h"
#include "platform/protect/user_protection.h"

namespace bw {

inline constexpr std::string_view kStagedSelectorPrefix = ".bw-selector-";
inline constexpr std::string_view kStagedSelectorSuffix = ".tmp";

struct StagedCredentialSelector {
  BoundFile file;  // the staged file, held open with an exclusive lock
  SelectorRecord record;
  BoundDirectory* profile;  // borrowed
  BoundFile* credential;    // borrowed
};

// The "dpapi" selector text for the credential file: Unsafe for an attempt
// that is not 32 of 0-9 a-f, or a credential file that is not the profile
// folder's "credentials.dpapi"; the rechecks' kinds; the read, unprotect and
// decode kinds of the credential file (a selector is never made for a file
// this user cannot open or that holds no valid document); InvalidInput for a
// text over 8192 bytes.
PlatformResult<std::string> encode_selector_location(const UserProtection& protection,
                                                     BoundDirectory& profile, BoundFile& credential,
                                                     std::string_view attempt);

// The record against the folder and the credential file; reads no file.
PlatformStatus check_selector_record(const SelectorRecord& record, const BoundDirectory& profile,
                                     const BoundFile& credential);

// check_selector_record, and the record's metadata is exactly the text
// encode_selector_location yields now (Mismatch otherwise).
PlatformStatus verify_selector_record(const UserProtection& protection,
                                      const SelectorRecord& record, BoundDirectory& profile,
                                      BoundFile& credential);

// The file is the record's staged file (same volume serial and file index),
// at `path`, holding exactly the record's metadata.
PlatformStatus verify_selector_file(BoundFile& file, const SelectorRecord& record,
                                    std::string_view path);

// Creates the staged file (AlreadyExists when the name is taken) and writes
// the selector text into it. A failure after creation leaves the file on
// disk, so an attempt identifier serves one staging only.
PlatformResult<StagedCredentialSelector> stage_credential_selector(const UserProtection& protection,
                                                                   BoundDirectory& profile,
                                                                   BoundFile& credential,
                                                                   std::string_view attempt);

// Reopens the staged file of `record` after an interruption.
PlatformResult<StagedCredentialSelector> reopen_staged_credential_selector(
    const UserProtection& protection, BoundDirectory& profile, BoundFile& credential,
    const SelectorRecord& record);

// Renames the staged file onto `credential-location.json` (AlreadyExists
// when one exists, both kept) and returns it bound under that name.
PlatformResult<BoundFile> commit_credential_selector(const UserProtection& protection,
                                                     StagedCredentialSelector&& staged);

// The committed selector, proved to be the record's staged file under the
// committed name with the recorded content.
PlatformResult<BoundFile> open_committed_credential_selector(const UserProtection& protection,
                                                             const SelectorRecord& record,
                                                             BoundDirectory& profile,
                                                             BoundFile& credential);

}  // namespace bw
