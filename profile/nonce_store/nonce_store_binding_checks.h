#pragma once
// Making and checking the binding a price execution records of its nonce
// store, apart from the open store: records and callers that carry only the
// binding need not see the store. Defined with the store, whose file-name
// check they share.

#include <string_view>

#include "platform/files/bound_file.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/profile_error.h"

namespace bw {

ProfileResult<NonceStoreBinding> make_nonce_store_binding(std::string_view storage_id, BoundFile& file);
ProfileStatus validate_nonce_store_binding(const NonceStoreBinding& binding);

}  // namespace bw
