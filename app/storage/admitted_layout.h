#pragma once
// The admitted layout: every folder and file of the storage, bound once at
// start-up and held open while the record lives, so that every later use can
// prove that nothing was replaced since.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/storage/layout_records.h"
#include "app/storage/storage_refusal.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/store/files/made_entries.h"

namespace bw {

// The nonce store (when made new rather than taken up) and its binding as
// the completion of a native storage made them.
struct StorageCompletion {
  std::optional<MadeEntry> nonce_store;
  std::optional<MadeEntry> authority_binding;
};

struct AdmittedLayout {
  BoundDirectory application_folder;
  std::vector<BoundDirectory> layout_directories;  // the six, in layout order
  std::string profile_folder;                      // <app>/data/profile
  std::string nonce_store_path;                    // <app>/data/authority/provider-nonce.sqlite3
  std::string backups_folder;                      // <app>/data/backups
  std::vector<std::string> candidates;             // earlier-location candidates, in order
  std::optional<BoundDirectory> data_folder;
  std::optional<BoundFile> layout_file;
  std::optional<LayoutMarker> marker;
  std::optional<BoundDirectory> earlier_location;
  std::optional<BoundFile> import_record_file;
  std::optional<ImportRecord> import_record;
  std::optional<BoundFile> nonce_store_file;
  std::optional<BoundFile> authority_binding_file;
  bool import_complete = false;
  // This installation's own creation stopped once the layout value named
  // its storage, before the nonce store and its binding were made: the
  // marker is held, and the next creation completes the storage.
  bool creation_unfinished = false;
  // What this run's completion of the storage made, until the first
  // profile's set-up in the same command took it back or the next
  // completion began.
  StorageCompletion creation_made;
  // Said once after the creation: what it changed of a folder it took over
  // (a data folder open to others, closed to them).
  std::optional<std::string> creation_notice;
};

// Either the refusal or the admitted layout.
using StorageAdmission = RefusalResult<AdmittedLayout>;

enum class FirstProfileCommand { OpenProfile, CreateProfile };

// The first command after admission: a held marker opens (unless its
// creation is unfinished, which creates as a fresh start does); otherwise no
// earlier location creates; a completed import creates when its record is
// present and opens when not; anything else opens.
FirstProfileCommand first_profile_command(const AdmittedLayout& layout);

}  // namespace bw
