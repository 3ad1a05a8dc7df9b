#pragma once
// What a refused open found interrupted, carried in the refusal itself, so
// that the owner is offered to resume only what was interrupted: a setup
// that never reached its completion marker, or a key save whose selection
// is written but not committed. A refusal for any other cause names
// neither.

#include <cstdint>
#include <string_view>

#include "profile/store/errors/storage_error.h"

namespace bw {

namespace interrupted_work {
inline constexpr std::uint8_t kInitialization = 51;
inline constexpr std::uint8_t kCredentialSelection = 52;
}  // namespace interrupted_work

// `error` marked as the refusal of interrupted work of `kind`; an error that
// already names a cause of its own, or whose kind gives `detail` a meaning
// of its own, keeps it.
StorageError mark_interrupted(StorageError error, std::uint8_t kind);

// A refused open of `profile_folder`, marked when the folder holds an
// initialization intent without its completion marker; a folder that cannot
// be looked at leaves it unmarked.
StorageError mark_interrupted_initialization(StorageError error, std::string_view profile_folder);

bool names_interrupted_initialization(const StorageError& error);
bool names_interrupted_credential_selection(const StorageError& error);

}  // namespace bw
