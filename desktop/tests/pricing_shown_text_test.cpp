// Rig names in the lists the owner confirms cannot fake a line or reorder
// what is seen.
#include "desktop/view_models/pricing_shown_text.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/view_models/rig_rows.h"

namespace bw {
namespace {

TEST(ShownRigText, ControlSeparatorAndBidiCharactersBecomeReplacementCharacters) {
  // The replacement is three bytes long in UTF-8. Each replaced character yields one of them,
  // whatever its own byte length: the three bytes of U+2028 and the single byte of a tab both
  // become one.
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Some literals are split because a hex escape takes in every hex digit that follows it; without
  // the split, the letter b after \xA8 would become part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"North A", "North A"},
      {"X\nRig 999 \xC2\xB7 Fake \xC2\xB7 SHA256", "X" + r + "Rig 999 \xC2\xB7 Fake \xC2\xB7 SHA256"},
      {"a\rb\tc", "a" + r + "b" + r + "c"},
      {"a\xE2\x80\xA8" "b", "a" + r + "b"},              // U+2028
      {"a\xE2\x80\xAE" "cba", "a" + r + "cba"},           // U+202E
      {"a\xE2\x81\xA6" "b\xE2\x81\xA9", "a" + r + "b" + r},  // U+2066, U+2069
      {"a\xC2\x85" "b", "a" + r + "b"},                  // U+0085 (C1 next line)
      {"a\xE2\x80\x8F" "b", "a" + r + "b"},              // U+200F
      {"Bj\xC3\xB6rk \xF0\x9F\x98\x80", "Bj\xC3\xB6rk \xF0\x9F\x98\x80"},  // letters and emoji stay
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shown_rig_text(in), out) << in;
}

TEST(ShownRigText, AForgedNameStaysOnItsRigsLineOfTheConfirmationList) {
  WindowModel window;
  WorkerSnapshot snapshot;
  SharedStatus shared;
  shared.preparation.number = 3;
  shared.preparation.state = 1;
  shared.awaiting_confirmation = true;
  // The name carries a line break and the algorithm ends in U+202E, so both fields have to be
  // cleaned before they are joined into the line.
  shared.rig_evidence = {{"7", "X\nRig 999 \u00b7 Fake \u00b7 SHA256", "Scrypt\u202e"}};
  RigSelection selection;
  build_rig_rows(window, snapshot, shared, selection, 100);
  const QString lines = window.preparation().guided_evidence_lines();
  // One rig makes one line without a trailing break, so a single line break here could only have
  // come from the name.
  EXPECT_EQ(lines.count(QLatin1Char('\n')), 0) << lines.toStdString();
  EXPECT_EQ(lines, QStringLiteral("X\ufffdRig 999 \u00b7 Fake \u00b7 SHA256 \u00b7 Rig 7 \u00b7 Scrypt\ufffd"));
  // The same evidence is offered through a second property, which must show the identical cleaned
  // text.
  EXPECT_EQ(window.preparation().rig_evidence_lines_text(), lines);
}

}  // namespace
}  // namespace bw
