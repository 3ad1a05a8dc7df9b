#pragma once
// libcurl's process-wide start. libcurl is given wiping allocator callbacks,
// so every copy it makes of a request (the header list's strings, its
// request buffer as it grows, the connection's buffers) is overwritten
// before its memory is freed: header lines carry the API key and the
// request signature. The start must come before any other libcurl call in
// the process; the application makes it first thing at start-up.

namespace bw {

// Starts libcurl once per process with the wiping allocator; true when it
// did. False as well when libcurl was already started by someone else (it
// then keeps the allocator it started with). Later calls return the first
// call's outcome. After a failure no agent
// gets an easy handle, so every request fails before anything is sent
// (libcurl would otherwise start itself with the plain allocator).
bool start_http_library() noexcept;

}  // namespace bw
