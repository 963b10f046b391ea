// Socket plumbing of the local-server transport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace norrik::remote {

// $NORRIK_ROOT/run/com, created private to the user.
std::string SocketFolder();
// The link a class is published under.
std::string ClassSocketPath(REFCLSID clsid);

// A listening socket bound at `path` (an old file there is replaced). -1 on failure.
int Listen(const std::string& path);
// Connects to `path` and checks that the peer runs as this user. -1 on failure.
int Connect(const std::string& path);
// Whether the peer of a connected socket runs as this user.
bool PeerIsSameUser(int fd);

// Sends a whole frame; false when the peer is gone.
bool SendFrame(int fd, const std::vector<std::uint8_t>& frame);
// Receives one frame body. `timeoutMs` < 0 waits for as long as the connection lives.
// false on end of connection, time-out or a frame over the size limit.
bool ReceiveFrame(int fd, std::vector<std::uint8_t>& body, int timeoutMs);
// Receives one frame body as a server does: waits for as long as the connection lives for a
// frame to start, then for at most `frameTimeoutMs` for the whole frame. false on end of
// connection, a frame not whole in time or one over the size limit. The body grows as its
// bytes arrive, so an announced length costs nothing until it is sent.
bool ReceiveRequestFrame(int fd, std::vector<std::uint8_t>& body, int frameTimeoutMs);

}  // namespace norrik::remote
