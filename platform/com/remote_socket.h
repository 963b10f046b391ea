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
// so many peers that each send a large frame cannot take the process's memory. A large frame's
// block holds its bytes from before they may be filled until its memory is back with the
// system, as does a block a connection keeps for its next frame. Thread-safe.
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
// behind it for the next call. A large frame is read straight into a block mapped for it alone,
// sized once from its header: its pages are only filled, and taken from the budget, as its bytes
// arrive (so an announced length costs nothing until it is sent), and its memory goes back to
// the system with the block. A server keeps the block for the next large frame while frames
// follow one another, and gives it back once the connection idles. Deadlines are kept by the
// socket's receive time-out, changed only when a deadline needs it, not by a wait before each
// read. One thread at a time.
class FrameReceiver {
 public:
  // With a `budget`, the bytes of a large frame's block are taken from it as they may be filled,
  // and kept until the block goes back to the system.
  explicit FrameReceiver(int fd, FrameBudget* budget = nullptr) : fd_(fd), budget_(budget) {}
  ~FrameReceiver();
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;

  // Receives one frame body into `body` within `timeoutMs` (< 0: for as long as the connection
  // lives), as a client does: a large frame's block goes back to the system once copied. false
  // on end of connection, time-out, a frame over the size limit or over the budget; the
  // connection is then of no further use.
  bool Receive(std::vector<std::uint8_t>& body, int timeoutMs);
  // Receives one frame body as a server does: waits for as long as the connection lives for a
  // frame to start, then for at most `frameTimeoutMs` for the whole frame. `body` shows the
  // frame until the next receive or ReleaseBody. false as Receive, and a large frame that fails
  // gives its block back at once.
  bool ReceiveRequest(std::span<const std::uint8_t>& body, int frameTimeoutMs);
  // Whether a whole frame has arrived already, so that the next receive needs no read.
  bool FrameReady() const;
  // Once the frame ReceiveRequest handed out has been handled: `body` is emptied. A large
  // frame's block is kept for the next one (see ReceiveRequest).
  void ReleaseBody(std::span<const std::uint8_t>& body) { body = {}; }
  // The bytes of the block kept for large frames (0: none).
  std::size_t BlockSize() const { return blockSize_; }
  // Whether bytes that have arrived wait to be handed out (a frame, or the start of one).
  bool Pending() const { return begin_ != end_; }
  // Once the connection idles with nothing pending: the block kept for large frames and the read
  // buffer go back, so that an idle connection holds no more than its socket.
  void Rest();

 private:
  using Clock = std::chrono::steady_clock;
  // Reads what has arrived into `p` (at most `n` bytes), waiting until `deadline` (none when
  // `bounded` is false). The number read, or -1 on end of connection, error or time-out.
  long ReadSome(std::uint8_t* p, std::size_t n, bool bounded, Clock::time_point deadline);
  // Reads more bytes into the buffer.
  bool Fill(bool bounded, Clock::time_point deadline);
  bool ReceiveStarted(std::span<const std::uint8_t>& body, bool bounded, Clock::time_point deadline);
  // Gives the block kept for large frames back to the system, and its bytes to the budget.
  void ReleaseBlock();
  // Gives the socket the receive time-out `ms` (0: none) unless the one it has is near enough.
  void SetReceiveTimeout(long ms);

  int fd_;
  FrameBudget* budget_;
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes received and not yet handed out
  long timeoutMs_ = 0;               // the socket's receive time-out (0: none)
  std::uint8_t* block_ = nullptr;    // mapped for large frames
  std::size_t blockSize_ = 0;        // its bytes
  std::size_t filled_ = 0;           // its bytes that may have been filled (taken from the budget)
};

}  // namespace norrik::remote
