// The packed cells of a sealed segment, on any bytes: the input split into
// a shared byte string table entry and a packed cell, unpacked within a
// small budget; and the input as a stored cell, packed and unpacked again,
// which must give it back byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/util/sha.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    // The first half as a shared string named by the digest of what it
    // claims to unpack to, and by a digest taken from the input itself.
    const std::string_view table_bytes = input.substr(0, size / 2);
    const std::string_view cell = input.substr(size / 2);
    bw::SharedByteStrings shared;
    const bw::Sha256 digest = bw::sha256(table_bytes);
    shared.emplace(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()), std::string(table_bytes));
    if (table_bytes.size() >= 32) shared.emplace(std::string(table_bytes.substr(0, 32)), std::string(table_bytes));
    bw::SealedCellReader reader(shared, 1 << 16);
    (void)reader.unpack(cell);
  }
  {
    bw::SharedByteStrings shared;
    const std::string packed = bw::pack_sealed_cell(input, shared);
    bw::SealedCellReader reader(shared, size * 4 + 64);
    auto back = reader.unpack(packed);
    if (!back || *back != input) std::abort();
  }
  return 0;
}
