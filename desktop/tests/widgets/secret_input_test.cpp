// The secret input's C++ half: the wipe reaches every string sharing the
// typed text and the erased characters beside it, and the room it makes is
// large enough and held by the input alone.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>

#include <memory>

#include "ui/secret_input.h"

namespace bw {
namespace {

TEST(SecretInput, AWipeReachesEveryStringThatSharesTheTextAndItsErasedTail) {
  QString typed = QString::fromLatin1("typed-secret-0123456789-abcdef");
  typed.chop(7);  // erased by the owner: the characters stay in the block
  const QString shared = typed;
  const QChar* block = typed.constData();
  wipe_text_where_it_lies(shared);
  EXPECT_EQ(shared.constData(), block) << "wiped in place, not detached";
  ASSERT_EQ(typed.size(), 23);
  for (qsizetype i = 0; i < 30; ++i) EXPECT_EQ(block[i], QChar(0)) << i;
}

TEST(SecretInput, ALiteralOrAnEmptyTextIsLeftAlone) {
  const QString literal = QStringLiteral("a literal in read-only storage");
  wipe_text_where_it_lies(literal);
  EXPECT_EQ(literal, QStringLiteral("a literal in read-only storage"));
  wipe_text_where_it_lies(QString());
}

TEST(SecretInput, MakesRoomForAnySecretThatTheInputAloneHolds) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nTextInput { text: \"was here\" }", QUrl());
  std::unique_ptr<QObject> input(component.create());
  ASSERT_NE(input, nullptr) << component.errorString().toStdString();
  const SecretInput secrets;
  for (int round = 0; round < 2; ++round) {  // from a text, then from empty
    secrets.make_room(input.get());
    EXPECT_EQ(input->property("length").toInt(), 0);
    QString text = input->property("text").toString();
    EXPECT_TRUE(text.isEmpty());
    EXPECT_GE(text.capacity(), SecretInput::kRoom);
    EXPECT_EQ(text.data_ptr().d_ptr()->ref_.loadRelaxed(), 2) << "the input's text and this copy";
  }
}

}  // namespace
}  // namespace bw
