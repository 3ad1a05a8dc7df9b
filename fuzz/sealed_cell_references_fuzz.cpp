// The reference cells of a sealed segment, on any bytes: the first half of
// the input sealed as a pricing row's request and response cells, in an
// image of the sealed tables, and the second half resolved as a reference
// against it; and the first half offered to the writer, whose reference
// for it, and for each string member it offers, must read back byte for
// byte.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/strict_json.h"
#include "profile/price_journal/archive/sealed_automation_rows.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"
#include "profile/price_journal/archive/sealed_cell_references.h"

namespace {

constexpr const char* kPricing =
    "CREATE TABLE bw_sealed_pricing(request_id,prepared_generation,request,response,completed_generation)";

void insert_row(sqlite3* db, const std::string& cell) {
  sqlite3_stmt* use = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO bw_sealed_pricing VALUES(NULL,1,?1,?1,2)", -1, &use, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_bind_blob(use, 1, cell.data(), static_cast<int>(cell.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(use) != SQLITE_DONE) std::abort();
  sqlite3_finalize(use);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view stored = input.substr(0, size / 2);
  const std::string_view reference = input.substr(size / 2);
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
  if (sqlite3_exec(db, kPricing, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  for (const bw::SealedAutomationTable& table : bw::sealed_automation_tables()) {
    if (sqlite3_exec(db, std::string(table.packed_create).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }
  bw::SharedByteStrings shared;
  std::string cell = "B" + bw::pack_sealed_cell(stored, shared);
  insert_row(db, cell);
  {
    bw::SealedCellReader reader(shared, 1 << 20);
    (void)bw::SealedReferenceReader(db).resolve(reference, reader);
  }
  {
    bw::SealedReferenceWriter writer;
    writer.offer(bw::kSealedPricingTable, 2, 1, stored, true);
    for (const bool text : {false, true}) {
      if (auto named = writer.reference_for(text, stored)) {
        bw::SealedCellReader reader(shared, size * 8 + 64);
        auto back = bw::SealedReferenceReader(db).resolve(*named, reader);
        if (!back || back->text != text || back->bytes != stored) std::abort();
      }
    }
    if (auto json = bw::parse_strict_json(stored); json && json->is_object()) {
      for (const auto& [name, value] : json->items()) {
        if (!value.is_string()) continue;
        const std::string& member = value.get_ref<const std::string&>();
        auto named = writer.reference_for(false, member);
        if (!named) continue;
        bw::SealedCellReader reader(shared, size * 8 + 64);
        auto back = bw::SealedReferenceReader(db).resolve(*named, reader);
        if (!back || back->bytes != member) std::abort();
      }
    }
  }
  sqlite3_close(db);
  return 0;
}
