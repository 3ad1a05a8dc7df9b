#pragma once
// The open handle of provider-nonce.sqlite3: the bound store file and its
// folder, the handle's credential key hash (empty for the anonymous handle),
// the process-local memos and the connection. Opening binds the folder and
// the file first and opens SQLite on the bound file's resolved path; every
// operation checks the binding again, so a swapped file or folder is found.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.h"
#include "core/util/random.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "platform/files/file_binding.h"
#include "platform/locks/named_mutex.h"
#include "profile/nonce_store/nonce_state.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/nonce_store/nonce_store_binding_checks.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/profile_error.h"

namespace bw {

inline constexpr int kNonceStoreBusyTimeoutMs = 5000;

struct NonceStore {
  BoundFile file;
  BoundDirectory folder;
  std::string k;          // 64 hex, or empty for the anonymous handle
  std::string path;       // as the caller gave it
  std::string path_hash;  // store_path_hash of the bound file
  std::optional<EgressMemo> egress_memo;
  std::optional<DispatchMemo> dispatch_memo;
  const Clock* clock;
  RandomSource* random;
  LockDirectory locks;
  SqliteConnection connection;  // last: closed before the file it was opened on
};

ProfileResult<NonceStore> open_nonce_store(std::string_view path, std::string_view k, bool create,
                                           const NonceStoreServices& services = {});
ProfileStatus initialize_nonce_store(NonceStore& store);
ProfileResult<NonceStore> open_nonce_store_for_key(std::string_view path, std::string_view api_key,
                                                   const NonceStoreServices& services = {});
ProfileResult<NonceStore> open_recorded_nonce_store(const NonceStoreBinding& binding,
                                                    std::string_view api_key,
                                                    const NonceStoreServices& services = {});

// Folder and file still bound, and the folder's provider-nonce.sqlite3 still
// the bound file (RecoveryRequired otherwise). The entry is looked at through
// an O_PATH descriptor: closing any ordinary descriptor of the database file
// would drop the connection's POSIX locks.
ProfileStatus recheck_nonce_store_binding(NonceStore& store);

bool matches_nonce_store(const NonceStore& store, std::string_view path, std::string_view api_key);
bool matches_nonce_store_key_hash(const NonceStore& store, std::string_view path, std::string_view k);
bool matches_nonce_store_binding(const NonceStore& store, const NonceStoreBinding& binding,
                                 std::string_view api_key);

}  // namespace bw
