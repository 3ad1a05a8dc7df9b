/*
 * Builds the refusals that storage operations return and the sentences the owner reads. The text
 * builders fill in a folder, mode or entry, make_storage_refusal joins text and kind, and the
 * short forms at the end wrap the result in Err for a direct return. NeedsRecovery messages start
 * from the same shared text, with details added after it.
 */
#include "app/storage/storage_refusal.h"

#include <array>
#include <cstdio>

namespace bw {
namespace {

std::string octal_mode(std::uint32_t mode) {
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 040755 prints
  // as "0755" and 01777 as "1777". Four digits and the terminator fit in the eight bytes.
  std::array<char, 8> digits{};
  (void)std::snprintf(digits.data(), digits.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return digits.data();
}

}  // namespace

// Plain text and not a refusal, for a folder that was closed and then used. The 0700 is fixed
// wording, so it must stay in step with the mode the closing really sets.
std::string data_folder_closed_text(std::string_view folder, std::uint32_t mode) {
  return "The data folder " + std::string(folder) + " was open to other users (mode " + octal_mode(mode) +
         "); it was made yours alone (mode 0700) before anything was kept in it.";
}

StorageRefusal data_folder_closed_needs_recovery(std::string_view folder, std::uint32_t mode) {
  std::string message(kNeedsRecoveryText);
  message += " The data folder " + std::string(folder) + " was open to other users (mode " + octal_mode(mode) +
             "): it was made yours alone (mode 0700) first, then found holding files, and nothing else in it was "
             "changed.";
  return make_storage_refusal(RefusalKind::NeedsRecovery, message);
}

// `entry` is a path inside `folder`, and the sentence asks the owner to move it, so it must name
// something that can be moved on its own.
StorageRefusal foreign_entry_needs_recovery(std::string_view folder, std::string_view entry) {
  std::string message(kNeedsRecoveryText);
  message += " The data folder " + std::string(folder) + " holds " + std::string(entry) +
             ", which this application did not leave there, so storage was not set up there and "
             "nothing in it was changed. Move " +
             std::string(entry) + " out of that folder, then start the application again.";
  return make_storage_refusal(RefusalKind::NeedsRecovery, message);
}

// Leaves application_folder empty. Refusals compare by message as well as kind, so two
// NeedsRecovery refusals with different details are not equal.
StorageRefusal make_storage_refusal(RefusalKind kind, std::string_view message) {
  return StorageRefusal{std::string(message), std::nullopt, kind};
}

StorageRefusal refuse_canonical_elsewhere(std::string_view application_folder) {
  std::string message = "Brackenway already has canonical storage at ";
  message.append(application_folder);
  message.append(
      ". Launch that application, or use an explicit verified relocation. This copy cannot create a second "
      "profile.");
  // The folder is stored apart from the sentence because recover_app_storage compares it with the
  // folder it was asked to start; without it the recovery refuses.
  return StorageRefusal{std::move(message), std::string(application_folder), RefusalKind::CanonicalElsewhere};
}

StorageRefusal storage_needs_recovery() { return make_storage_refusal(RefusalKind::NeedsRecovery, kNeedsRecoveryText); }

StorageRefusal storage_disk_full(std::string_view folder) {
  std::string message = "The disk that holds ";
  message.append(folder);
  message.append(
      " is full, so app-local storage was not set up there. Nothing was lost. Free space on that disk, "
      "then try again.");
  return make_storage_refusal(RefusalKind::DiskFull, message);
}

// Err names no success type, so the same call can be returned from operations with different
// RefusalResult types.
Err<StorageRefusal> needs_recovery() { return Err{storage_needs_recovery()}; }

Err<StorageRefusal> disk_full_in(std::string_view folder) { return Err{storage_disk_full(folder)}; }

Err<StorageRefusal> refusal(RefusalKind kind, std::string_view message) {
  return Err{make_storage_refusal(kind, message)};
}

}  // namespace bw
