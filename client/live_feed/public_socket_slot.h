#pragma once
// The process holds at most one connection to the live public market feed.
// The feed's connect takes this slot before it opens a socket and gives it
// back on every failure path and after the socket is closed.

namespace bw {

// Sets the slot when it is clear; true when this call set it.
bool acquire_public_socket_slot() noexcept;

// Clears the slot. Release ordering, so that the next acquire on another
// thread sees the socket already closed.
void release_public_socket_slot() noexcept;

}  // namespace bw
