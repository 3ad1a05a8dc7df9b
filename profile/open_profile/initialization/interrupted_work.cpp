/*
 * Puts a code for interrupted work into the detail field of a refusal, and lets a caller ask for
 * that code later. mark_interrupted_initialization decides from the files in the folder and hands
 * the marking to mark_interrupted.
 */
#include "profile/open_profile/initialization/interrupted_work.h"

#include <string>

#include "profile/open_profile/initialization/initialization_names.h"
#include "profile/open_profile/initialization/path_entry.h"

namespace bw {
namespace {

// The kinds whose `detail` carries no code of their own.
bool plain_kind(const StorageError& error) {
  return error.kind == StorageErrorKind::Profile || error.kind == StorageErrorKind::Platform ||
         error.kind == StorageErrorKind::Io;
}

}  // namespace

StorageError mark_interrupted(StorageError error, std::uint8_t kind) {
  // A detail of 0 in a plain kind becomes 51 or 52; one already set to 51 is not turned into 52.
  if (plain_kind(error) && error.detail == 0) error.detail = kind;
  return error;
}

StorageError mark_interrupted_initialization(StorageError error, std::string_view profile_folder) {
  const std::string folder(profile_folder);
  auto intent = path_entry_exists(folder + "/" + std::string(kInitializationIntentFile));
  if (!intent || !*intent) return error;
  auto complete = path_entry_exists(folder + "/" + std::string(kInitializationCompleteMarker));
  if (!complete || *complete) return error;
  return mark_interrupted(error, interrupted_work::kInitialization);
}

bool names_interrupted_initialization(const StorageError& error) {
  // The kind is tested too, since in other kinds a detail of 51 can mean something else.
  return plain_kind(error) && error.detail == interrupted_work::kInitialization;
}

bool names_interrupted_credential_selection(const StorageError& error) {
  return plain_kind(error) && error.detail == interrupted_work::kCredentialSelection;
}

}  // namespace bw
