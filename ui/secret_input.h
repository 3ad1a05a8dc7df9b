#pragma once
// What a secret text input needs beyond QML, so that typing and clearing
// leave no copy of the secret in freed memory:
// - room: the input's text gets one allocation large enough for any secret
//   before the owner types, so no key press moves the text to a larger
//   block (Qt would free the old one as it is, holding the text so far);
// - wipe: a QML string shares its characters with the input it was read
//   from (and with every other string made from it), so overwriting that
//   one buffer clears them all; emptying the input afterwards frees only
//   zeros. Copying the text first, as QString's own fill or assignment
//   would, would leave the shared original behind.

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

namespace bw {

// Zeroes the whole allocation that holds `text` (the unused room around
// the characters too, where erased characters stay), without detaching. A
// text in read-only storage (a literal) or an empty one is left alone.
void wipe_text_where_it_lies(const QString& text);

class SecretInput : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // Characters a secret input holds at most: its reserved room.
  Q_PROPERTY(int room READ room CONSTANT)

 public:
  static constexpr int kRoom = 1024;

  explicit SecretInput(QObject* parent = nullptr) : QObject(parent) {}
  int room() const { return kRoom; }

  Q_INVOKABLE void wipe(const QString& text) const { wipe_text_where_it_lies(text); }
  // Empties a TextInput into a text of kRoom characters' room that it
  // alone holds. Its current text is not wiped here: wipe it first.
  Q_INVOKABLE void make_room(QObject* input) const;
};

}  // namespace bw
