#include "desktop/view_models/pricing_shown_text.h"

#include <QByteArray>
#include <QString>

namespace bw {
namespace {

bool hidden_or_reordering(char16_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||      // C0, DEL and C1 controls
         c == 0x2028 || c == 0x2029 ||                  // line and paragraph separators
         c == 0x061c || c == 0x200e || c == 0x200f ||   // bidi marks
         (c >= 0x202a && c <= 0x202e) ||                // bidi embeddings and overrides
         (c >= 0x2066 && c <= 0x2069);                  // bidi isolates
}

}  // namespace

std::string shown_rig_text(std::string_view utf8) {
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  for (QChar& c : text) {
    if (hidden_or_reordering(c.unicode())) c = QChar(0xfffd);
  }
  const QByteArray out = text.toUtf8();
  return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

}  // namespace bw
