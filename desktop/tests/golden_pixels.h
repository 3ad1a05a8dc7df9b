#pragma once
// Screenshot tests compare against goldens with a small per-channel
// tolerance, so that anti-aliasing noise does not fail them.

#include <QImage>

#include <cstdlib>

namespace bw::testing {

// How many pixels of two same-sized RGB32 images differ by more than 8 in a
// channel.
inline qint64 count_differing_pixels(const QImage& shot, const QImage& golden) {
  qint64 differing = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb a = shot.pixel(x, y);
      const QRgb b = golden.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 ||
          std::abs(qBlue(a) - qBlue(b)) > 8) {
        ++differing;
      }
    }
  }
  return differing;
}

}  // namespace bw::testing
