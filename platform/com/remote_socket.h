// Socket plumbing of the local-server transport.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/interfaces.h"

namespace norrik::remote {

// The positive whole number in the environment variable `name`, or `fallback` when it is
// unset, not a number or not above zero (the transport's time-outs are tuned this way).
int PositiveIntFromEnvironment(const char* name, int fallback);

// $NORRIK_ROOT/run/com, created private to the user.
std::string SocketFolder();
// The link a class is published under.
std::string ClassSocketPath(REFCLSID clsid);
// Whether every file the transport keeps in the socket folder `folder` can be named by its path:
// S_OK, or HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when the platform root lies so deep
// that the longest of their names ("{CLSID}.start") would pass the system's limit on a path.
// A socket whose path is only too long for a socket address is reached through its folder.
HRESULT CheckSocketFolder(const std::string& folder);
// The name, in SocketFolder(), of the socket the local server with process id `pid` listens on
// while it serves: "p<pid>.sock". One name per process lets a tool tell the running servers
// from the files alone.
std::string ServerSocketName(pid_t pid);
// The process id a name ServerSocketName gave holds, or 0 when `name` is not such a name.
pid_t ServerOfSocketName(std::string_view name);

// A listening socket bound at `path` (an old file there is replaced). -1 on failure.
int Listen(const std::string& path);
// Connects to `path` and checks that the peer runs as this user. -1 on failure.
int Connect(const std::string& path);
// Whether the peer of a connected socket runs as this user.
bool PeerIsSameUser(int fd);
// The process id of the peer of a connected socket (the process that listened, for a client's
// socket), or 0 when it cannot be told.
pid_t PeerProcess(int fd);

// Sends bytes wholly in as few writes as the socket takes (a frame as a Writer made it, its
// length in front, goes out in one); false when the peer is gone.
bool SendFrame(int fd, std::span<const std::uint8_t> frame);

// The bytes that large frames being received may hold at once, shared by the connections of a
// server: a connection whose frame would take more than is left is refused (its receive fails),
// so many peers that each send a large frame cannot take the process's memory. A frame holds its
// bytes from before its memory is allocated until that memory is back with the system, both
// blocks while it moves into a larger one. Thread-safe.
class FrameBudget {
 public:
  explicit FrameBudget(std::size_t cap) : cap_(cap) {}
  // Takes `n` bytes; false, taking nothing, when that would pass the cap.
  bool Take(std::size_t n);
  void Give(std::size_t n) { used_.fetch_sub(n); }
  std::size_t Used() const { return used_.load(); }
  void SetCap(std::size_t cap) { cap_.store(cap); }

 private:
  std::atomic<std::size_t> cap_;
  std::atomic<std::size_t> used_{0};
};

// Receives the frames of one connected socket (which it does not own). It reads as many bytes
// as have arrived at once, so a small frame costs one read, and keeps the bytes of the frames
// behind it for the next call. A large frame's body grows as its bytes arrive, so an announced
// length costs nothing until it is sent. Deadlines are kept by the socket's receive time-out,
// changed only when a deadline needs it, not by a wait before each read. One thread at a time.
class FrameReceiver {
 public:
  // With a `budget`, the body of a frame too large for the receive buffer is taken from it as
  // it grows, and kept until ReleaseBody, or until the receive of that frame fails. A process
  // that receives with a budget keeps its large blocks in mappings of their own (a setting of
  // the allocator), so that their memory goes back to the system as they are freed.
  explicit FrameReceiver(int fd, FrameBudget* budget = nullptr);
  ~FrameReceiver();
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;

  // Receives one frame body into `body` within `timeoutMs` (< 0: for as long as the connection
  // lives). false on end of connection, time-out, a frame over the size limit or over the
  // budget; the connection is then of no further use, and what a large body held is released.
  bool Receive(std::vector<std::uint8_t>& body, int timeoutMs);
  // Receives one frame body as a server does: waits for as long as the connection lives for a
  // frame to start, then for at most `frameTimeoutMs` for the whole frame. false as Receive.
  bool ReceiveRequest(std::vector<std::uint8_t>& body, int frameTimeoutMs);
  // Whether a whole frame has arrived already, so that the next receive needs no read.
  bool FrameReady() const;
  // Once a received frame has been handled: a large body's memory goes back to the system and
  // its bytes to the budget. A small body is kept for the next frame.
  void ReleaseBody(std::vector<std::uint8_t>& body);

 private:
  using Clock = std::chrono::steady_clock;
  // Reads what has arrived into `p` (at most `n` bytes), waiting until `deadline` (none when
  // `bounded` is false). The number read, or -1 on end of connection, error or time-out.
  long ReadSome(std::uint8_t* p, std::size_t n, bool bounded, Clock::time_point deadline);
  // Reads more bytes into the buffer.
  bool Fill(bool bounded, Clock::time_point deadline);
  bool ReceiveStarted(std::vector<std::uint8_t>& body, bool bounded, Clock::time_point deadline);
  // Moves a large body into a block of `size` bytes, its bytes kept; false, the body unchanged,
  // when the budget does not have them.
  bool GrowBody(std::vector<std::uint8_t>& body, std::size_t size);
  // Gives the socket the receive time-out `ms` (0: none) unless the one it has is near enough.
  void SetReceiveTimeout(long ms);

  int fd_;
  FrameBudget* budget_;
  std::size_t taken_ = 0;  // bytes taken from the budget for the body handed out last (its capacity)
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes received and not yet handed out
  long timeoutMs_ = 0;               // the socket's receive time-out (0: none)
};

}  // namespace norrik::remote
