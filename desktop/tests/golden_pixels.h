#pragma once
// Screenshot tests compare against goldens with a small per-channel
// tolerance, so that anti-aliasing noise does not fail them, and read how
// far apart two drawn colours stand.

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The contrast ratio of two colours by their relative luminance, as WCAG 2
// defines it: 1 for equal colours, 21 for black against white.
inline double contrast_ratio(QRgb a, QRgb b) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const auto luminance = [&](QRgb c) {
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Compares a window's grab with the committed picture `<folder>/<name>.png`
// (UPDATE_GOLDENS=1 rewrites it instead): the same size, and at most one
// pixel in a thousand differing.
inline ::testing::AssertionResult matches_golden(const QImage& grabbed, const char* folder, const char* name) {
  const QImage shot = grabbed.convertToFormat(QImage::Format_RGB32);
  const QString path = QString::fromUtf8(folder) + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png");
  if (qEnvironmentVariableIsSet("UPDATE_GOLDENS")) {
    if (shot.save(path)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
  }
  const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
  if (golden.isNull()) return ::testing::AssertionFailure() << "missing " << path.toStdString();
  if (shot.size() != golden.size()) {
    return ::testing::AssertionFailure() << name << ": " << shot.width() << "x" << shot.height() << " against "
                                         << golden.width() << "x" << golden.height();
  }
  const qint64 differing = count_differing_pixels(shot, golden);
  const qint64 allowed = qint64{shot.width()} * shot.height() / 1000;
  if (differing > allowed) {
    return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ, at most " << allowed;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace bw::testing
