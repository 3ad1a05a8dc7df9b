#pragma once
// Opening the canonical storage of the user at start-up, and creating a new
// one for this application folder. Canonical storage is the data folder tree
// together with the layout value that names it; a user has exactly one.
// Nothing here deletes anything but what a creation made itself and takes
// away again; slots of the admitted layout are filled only when the step
// that produces them succeeded.

#include <string_view>

#include "app/storage/admitted_layout.h"
#include "app/storage/storage_services.h"

namespace bw {

// Verifies whatever storage exists, decides whether this application folder
// may use it and fills the storage slots. Under the storage lock throughout.
RefusalStatus open_canonical_storage(AdmittedLayout& layout, const StorageServices& services);

// A fresh storage with a new storage id, for a layout that holds none. A
// try that stops before the layout value is written takes away what it
// made itself; one that stops after it leaves the storage unfinished, and
// the next call completes it (taking up an empty nonce store an earlier
// try left). A layout.json an earlier try wrote for the same tree before
// it stopped is taken up with its storage id. A volume without room is
// DiskFull.
RefusalStatus create_app_local_storage(AdmittedLayout& layout, const StorageServices& services);

// The first profile's set-up failed in the command whose creation just
// finished the storage: the binding and the nonce store that completion
// made are taken away again by identity (the store only while nothing has
// written to it), so that the storage is again an unfinished creation the
// next Create completes, in this run and after a restart. False when the
// storage is left complete (nothing was made in this run, or the binding
// would not go).
bool reopen_storage_creation(AdmittedLayout& layout);

// Where crash tests stop the creation: the data folder made, the layout
// folders made, layout.json written, the layout value written, the nonce
// store made.
inline constexpr std::string_view kCreationDataFolderMadeFault = "storage.data_folder_made";
inline constexpr std::string_view kCreationLayoutFoldersMadeFault = "storage.layout_folders_made";
inline constexpr std::string_view kCreationLayoutFileWrittenFault = "storage.layout_file_written";
inline constexpr std::string_view kCreationLayoutValueWrittenFault = "storage.layout_value_written";
inline constexpr std::string_view kCreationNonceStoreMadeFault = "storage.nonce_store_made";

// The storage of a copy import, for its storage id: creates the data folder
// tree and the layout value, or takes over what an interrupted earlier run
// left (plain folders, a layout.json of exactly the expected bytes). Neither
// the nonce store nor its binding is made here. Under the lock throughout.
RefusalStatus create_canonical_storage(std::string_view storage_id, AdmittedLayout& layout,
                                       const StorageServices& services);

// After the copy import's last verification: writes the authority binding
// when it is missing and the completion marker with `fingerprint`, sets the
// import-complete flag and checks the storage. Repeatable: existing records
// with the same content are accepted, different ones refused.
RefusalStatus record_import_complete(AdmittedLayout& layout, std::string_view fingerprint,
                                     const StorageServices& services);

}  // namespace bw
