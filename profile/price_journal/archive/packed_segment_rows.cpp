#include "profile/price_journal/archive/packed_segment_rows.h"

#include <map>
#include <memory>
#include <utility>

#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/archive/sealed_cell_references.h"
#include "profile/price_journal/archive/segment_image.h"
#include "profile/sqlite.h"

namespace bw {
namespace {

// One reader for every cell of the image: a shared byte string is read
// from the image and checked against its digest the first time a cell
// names it, then kept. Each cell is bounded as any one cell of the whole
// expansion is.
class UnpackState final : public SqlFunction {
 public:
  UnpackState(sqlite3* image, bool references)
      : image_(image),
        references_(references),
        resolver_(image),
        reader_([this](std::string_view digest) { return packed_string(digest); }, 0) {}

  SqlFunctionResult call(const SqlArgument& argument) override {
    using Kind = SqlFunctionResult::Kind;
    switch (argument.kind) {
      case StatementUse::ColumnKind::Null: return {};
      case StatementUse::ColumnKind::Integer: return {Kind::Integer, argument.integer, {}};
      case StatementUse::ColumnKind::Blob: break;
      default: return malformed();
    }
    reader_.allow(kMaxSealedCellBytes);
    if (is_reference_cell(argument.bytes)) {
      if (!references_) return malformed();
      auto resolved = resolver_.resolve(argument.bytes, reader_);
      if (!resolved) return malformed();
      return {resolved->text ? Kind::Text : Kind::Blob, 0, std::move(resolved->bytes)};
    }
    auto cell = unpack_image_cell(argument.bytes, reader_);
    if (!cell) return malformed();
    return {cell->text ? Kind::Text : Kind::Blob, 0, std::move(cell->bytes)};
  }

 private:
  static SqlFunctionResult malformed() { return {SqlFunctionResult::Kind::Error, 0, "malformed sealed cell"}; }

  const std::string* packed_string(std::string_view digest) {
    if (const auto found = packed_.find(digest); found != packed_.end()) return &found->second;
    auto read = read_shared_byte_string(image_, digest);
    if (!read || !*read) return nullptr;
    return &packed_.emplace(std::string(digest), std::move(**read)).first->second;
  }

  sqlite3* image_;
  bool references_;
  SealedReferenceReader resolver_;  // the image is read-only: what it resolved stays true
  std::map<std::string, std::string, std::less<>> packed_;
  SealedCellReader reader_;
};

}  // namespace

ProfileStatus add_unpack_function(SqliteConnection& image, CompactForm form) {
  return add_sql_function(image, "bw_unpacked",
                          std::make_unique<UnpackState>(image.handle(), form == CompactForm::References));
}

}  // namespace bw
