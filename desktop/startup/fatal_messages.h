#pragma once
// Qt ends the process through qFatal (an abort, exit code 134) when it has
// no usable platform plugin or display. The handler installed here turns a
// fatal message into the application's own failure form: "Error: " and the
// message's first line on the error stream, then exit code 1. Other messages
// go to the handler that was there before.

namespace bw {

void install_fatal_message_handler();

}  // namespace bw
