/*
 * Puts one message handler in front of Qt's current one, which it keeps for the messages that are
 * not fatal.
 */
#include "desktop/startup/fatal_messages.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace bw {
namespace {

QtMessageHandler previous_handler = nullptr;

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler != nullptr) previous_handler(type, context, message);
    return;
  }
  const QByteArray first_line = message.section(QLatin1Char('\n'), 0, 0).toUtf8();
  std::fputs("Error: ", stderr);
  std::fputs(first_line.constData(), stderr);
  std::fputs("\n", stderr);
  // _Exit need not flush streams, so it is done by hand.
  std::fflush(stderr);
  // Nothing may run after a fatal message: Qt's state is unknown here.
  std::_Exit(1);
}

}  // namespace

// Install once: a second call would make the handler its own predecessor, recursing endlessly.
void install_fatal_message_handler() { previous_handler = qInstallMessageHandler(handle_message); }

}  // namespace bw
