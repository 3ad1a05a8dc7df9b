#include "profile/price_journal/archive/packed_segment_rows.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <new>
#include <utility>

#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/archive/segment_image.h"

namespace bw {
namespace {

// One reader for every cell of the image: a shared byte string is read
// from the image and checked against its digest the first time a cell
// names it, then kept. Each cell is bounded as any one cell of the whole
// expansion is.
class UnpackState {
 public:
  explicit UnpackState(sqlite3* image)
      : image_(image), reader_([this](std::string_view digest) { return packed_string(digest); }, 0) {}

  std::optional<UnpackedImageCell> unpack(std::string_view cell) {
    reader_.allow(kMaxSealedCellBytes);
    return unpack_image_cell(cell, reader_);
  }

 private:
  const std::string* packed_string(std::string_view digest) {
    if (const auto found = packed_.find(digest); found != packed_.end()) return &found->second;
    auto read = read_shared_byte_string(image_, digest);
    if (!read || !*read) return nullptr;
    return &packed_.emplace(std::string(digest), std::move(**read)).first->second;
  }

  sqlite3* image_;
  std::map<std::string, std::string, std::less<>> packed_;
  SealedCellReader reader_;
};

void unpack_cell_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  sqlite3_value* value = arguments[0];
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      sqlite3_result_null(context);
      return;
    case SQLITE_INTEGER:
      sqlite3_result_int64(context, sqlite3_value_int64(value));
      return;
    case SQLITE_BLOB:
      break;
    default:
      sqlite3_result_error(context, "malformed sealed cell", -1);
      return;
  }
  const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  auto* state = static_cast<UnpackState*>(sqlite3_user_data(context));
  try {
    auto cell = state->unpack(data == nullptr ? std::string_view() : std::string_view(data, size));
    if (!cell) {
      sqlite3_result_error(context, "malformed sealed cell", -1);
      return;
    }
    const auto length = static_cast<sqlite3_uint64>(cell->bytes.size());
    if (cell->text) {
      sqlite3_result_text64(context, cell->bytes.data(), length, SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      sqlite3_result_blob64(context, cell->bytes.data(), length, SQLITE_TRANSIENT);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

void free_state(void* state) { delete static_cast<UnpackState*>(state); }

}  // namespace

ProfileStatus add_unpack_function(SqliteConnection& image) {
  auto state = std::make_unique<UnpackState>(image.handle());
  // SQLite owns the state from here and frees it with the connection, or
  // at once when the function cannot be registered.
  if (sqlite3_create_function_v2(image.handle(), "bw_unpacked", 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, state.release(),
                                 &unpack_cell_function, nullptr, nullptr, &free_state) != SQLITE_OK) {
    return profile_error(ProfileErrorKind::Database);
  }
  return Ok<ProfileError>();
}

}  // namespace bw
