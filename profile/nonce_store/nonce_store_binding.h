#pragma once
// The binding a price execution records of its nonce store: the store's
// storage id and its database file, as records and callers carry it without
// the open store. Checked by nonce_store_binding_checks.h.

#include <string>

#include "platform/files/file_binding.h"

namespace bw {

struct NonceStoreBinding {
  std::string storage_id;  // 32 lowercase hex
  FileBinding database;
};

}  // namespace bw
