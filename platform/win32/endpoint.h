// Named endpoints of running programs: how one program finds another and hands it a message
// (what a window found by its class and title, and a WM_COPYDATA sent to it, were for).
//
// An endpoint is a local socket under $NORRIK_ROOT/run/ whose file name is a safe encoding of
// the endpoint's name (any text: it cannot reach outside that folder). One process at a time
// serves a name; an endpoint left behind by a process that died is taken over. Only processes
// of the same user can connect. A message is a 32-bit code and up to kMaxEndpointData bytes; the
// sender waits, within its bound, until the receiver has handled it and answered a 32-bit
// result, as a sent window message does.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/wintypes.h"

namespace norrik {

inline constexpr std::size_t kMaxEndpointData = 65536;
inline constexpr DWORD kEndpointSenderGrace = 250;  // milliseconds

struct EndpointMessage {
  DWORD code = 0;
  std::vector<BYTE> data;
  DWORD senderProcessId = 0;  // as the system saw it when the sender connected
};

class NORRIK_API Endpoint {
 public:
  // Serves `name` until the object goes. Null on failure with *error (when given):
  // ERROR_ALREADY_EXISTS when a live process serves the name, ERROR_FILENAME_EXCED_RANGE (with
  // nothing made) when the platform root lies too deep for the socket's path, else a file or
  // socket error.
  static std::unique_ptr<Endpoint> Create(std::u16string_view name, DWORD* error = nullptr);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Waits at most timeoutMs for one message, calls `handler` with it on the calling thread and
  // sends the handler's result back. Returns true when a message was handled; false when none
  // came in time. A connection once taken is given the rest of timeoutMs, but at least
  // kEndpointSenderGrace, to send its message (so a sender that connects at the end of the wait
  // is not dropped); one that sends nothing valid by then is dropped and does not count.
  // Connections are taken one at a time: senders beyond the listen queue wait within their own
  // bound. When the system cannot take a connection (no descriptor or memory left) the call
  // pauses briefly and tries again, within timeoutMs. The handler must not throw.
  bool ReceiveOne(const std::function<LONG(const EndpointMessage&)>& handler, DWORD timeoutMs);

  // False once the endpoint's files were removed from under it (its platform root was deleted):
  // nobody can find it any more.
  bool StillReachable() const;

 private:
  Endpoint(int listener, int lockFd, std::string path);
  int listener_;
  int lockFd_;
  std::string path_;
};

// Whether a live process serves `name` now.
NORRIK_API bool EndpointExists(std::u16string_view name);
// Whether a process could serve `name`: false when its lock file is there but is no regular
// file (a named pipe, a folder, a link to a device), or when the platform root lies too deep
// for its socket's path, so that no server can ever take it.
NORRIK_API bool EndpointCanBeServed(std::u16string_view name);
// Waits at most timeoutMs for `name` to be served (polling every 50 ms); whether it is.
NORRIK_API bool WaitForEndpoint(std::u16string_view name, DWORD timeoutMs);
// Sends one message and waits at most timeoutMs in all for the receiver's result, written to
// *result when given. Returns ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (nobody serves the name),
// ERROR_INVALID_PARAMETER (data too long), ERROR_TIMEOUT (no answer in time) or
// ERROR_BROKEN_PIPE (the receiver went away without answering).
NORRIK_API DWORD SendToEndpoint(std::u16string_view name, DWORD code, const void* data,
                                std::size_t size, DWORD timeoutMs, LONG* result = nullptr);

}  // namespace norrik
