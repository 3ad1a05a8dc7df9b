#include "secret_input.h"

#include <QVariant>

#include <cstring>

namespace bw {

void wipe_text_where_it_lies(const QString& text) {
  // data_ptr() and data() reach the shared buffer itself: no detach.
  QString::DataPointer& shared = const_cast<QString&>(text).data_ptr();
  if (!shared.isMutable()) return;
  char16_t* start = shared.data() - shared.freeSpaceAtBegin();
  ::explicit_bzero(start, static_cast<std::size_t>(shared.constAllocatedCapacity()) * sizeof(char16_t));
}

void SecretInput::make_room(QObject* input) const {
  if (input == nullptr) return;
  // The input ignores a text equal to its own, so an empty one first gets
  // a character to give up.
  if (input->property("length").toInt() == 0) input->setProperty("text", QString(QChar(u' ')));
  QString room;
  room.reserve(kRoom);
  input->setProperty("text", room);
  // `room` lets go here: the input's text is the one owner of the block.
}

}  // namespace bw
