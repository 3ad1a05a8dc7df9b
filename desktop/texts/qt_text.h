#pragma once
// The window's strings, made from the UTF-8 texts the layers below give and
// read back as UTF-8.

#include <QString>

#include <string>
#include <string_view>

namespace bw {

// The text read as UTF-8 into the window's string; invalid UTF-8 becomes
// U+FFFD, nothing else changes.
inline QString text_of(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The window's string as UTF-8.
inline std::string utf8_of(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace bw
