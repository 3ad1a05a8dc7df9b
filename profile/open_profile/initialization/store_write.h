#pragma once
// The one write transaction of each initialization road (the native store's
// first rows, the first credential selection, a credential replacement):
// under the folder's exclusive lock, begun immediate, the body's rows, the
// road's fault point, then the commit.

#include <functional>
#include <string_view>

#include "profile/profile_error.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class CustomerDatabase;
class SqliteConnection;

// A begin that fails withdraws the store's trust; a body or commit that
// fails is rolled back and withdraws it as the failure's kind asks.
StorageStatus write_store_once(CustomerDatabase& store, std::string_view written_point,
                               const std::function<ProfileStatus(SqliteConnection&)>& body);

}  // namespace bw
