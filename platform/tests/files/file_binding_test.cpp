/*
 * Checks how a device's major and minor numbers pack into one 32-bit serial, the major shifted
 * left by 20 bits, and that a number too wide for its field yields no serial.
 */
#include "platform/files/file_binding.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(DeviceVolumeSerial, FitsOrIsRefused) {
  struct Case {
    std::uint64_t major;
    std::uint64_t minor;
    std::optional<std::uint32_t> serial;
  };
  const Case cases[] = {
      {0, 0, 0u},
      {8, 1, (8u << 20) | 1u},
      {0xFFF, 0xFFFFF, 0xFFFFFFFFu},
      {0x1000, 0, std::nullopt},   // major beyond 12 bits
      {0, 0x100000, std::nullopt}, // minor beyond 20 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_volume_serial(c.major, c.minor), c.serial) << c.major << ":" << c.minor;
  }
}

}  // namespace
}  // namespace bw
