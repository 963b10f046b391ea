// ferrylink-host: a host application of the relay, for people, tests and the benchmark.
//
//   ferrylink-host [--host ADDR] --port PORT [--source-port P] [--timeout MS] COMMAND [ARGS]
//
// It binds a socket of its own (on port P when given), writes its address and port into the open
// requests and command 0 it sends, and waits at most MS (default 2000) for each answer. The relay
// takes a session's datagrams only from the sender that opened it: a session one run opens
// another run can close only from the same source port. Exit 0 on success, else 1 with a
// one-line reason on standard error; --help prints the usage.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/ferrylink-host/host_link.h"

using namespace ferrylink_host;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUsage =
    "usage: ferrylink-host [--host ADDR] --port PORT [--source-port P] [--timeout MS] COMMAND\n"
    "  --source-port P           send from port P: runs that use one P are one sender to the relay\n"
    "commands:\n"
    "  open                      open a session and print its id; it stays open\n"
    "  close ID                  close session ID (opened from the same source port)\n"
    "  echo N [SIZE]             open, send N identifier-2 packets of SIZE bytes (default 64),\n"
    "                            check each echo, close; print the round-trip p50, p99, max\n"
    "  peer                      take a peer id (command 0) and give it back (command 2)\n"
    "  ident [UNIT SLOT]         read a module's identification record (command 15)\n"
    "  set-ident UNIT SLOT FIELD=VALUE...\n"
    "                            write fields ModuleId, SecondValue, FirstText, SecondText (17)\n"
    "  idle                      can the module's idle power be granted (command 19)\n"
    "  alive                     does the module show life (command 21)\n"
    "  raw HEX                   send the bytes and print the first datagram that comes back\n";

// Thrown for bad input and failed exchanges alike; main turns it into one line on standard error
// and exit code 1.
struct Failure {
  std::string reason;
};

// Pairs requests with replies over one HostLink: an exchange sends a datagram, then waits for a
// reply that its predicate accepts. The link is held by reference and must outlive this object.
// Trouble is reported by throwing Failure, so callers need no status checks.
class Host {
 public:
  Host(HostLink& link, int timeoutMs) : link_(link), timeout_(timeoutMs) {}

  // Counted from the call, so the timeout applies to each awaited answer and not to the whole run.
  Clock::time_point Deadline() const { return Clock::now() + std::chrono::milliseconds(timeout_); }
  // Wraps from 65535 to 0, which a long echo run reaches.
  std::uint16_t NextSequence() { return sequence_++; }

  void Send(const Bytes& datagram) {
    if (!link_.Send(datagram)) throw Failure{"cannot send to the relay"};
  }

  // The deadline is set once on entry: datagrams the predicate turns down are dropped without
  // extending the wait.
  Bytes Expect(const char* what, const std::function<bool(const Bytes&)>& accept) {
    std::optional<Bytes> got = link_.WaitFor(Deadline(), accept);
    if (!got) throw Failure{std::string("no ") + what + " within " + std::to_string(timeout_) + " ms"};
    return *got;
  }

  std::uint8_t OpenSession() {
    Send(OpenRequest(link_.OwnAddressBytes(), link_.OwnPort(), NextSequence()));
    // SessionCode is empty for a malformed datagram, and an empty optional equals no number, so
    // such datagrams are skipped. The size test covers the reads at offsets 11 and 12 below: with
    // d[0] = 4 it asks for 17 bytes.
    const Bytes reply = Expect("open reply", [](const Bytes& d) {
      return SessionCode(d) == 1 && d.size() >= static_cast<std::size_t>(d[0]) + 13;
    });
    const std::size_t at = reply[0];
    // Both conditions must hold for a session to count as open: a 7 at offset 11 and an id other
    // than 255.
    if (reply[at + 11] != 7 || reply[at + 12] == 255) throw Failure{"the module refused the session"};
    return reply[at + 12];
  }

  void CloseSession(std::uint8_t session) {
    Send(CloseRequest(session, NextSequence()));
    // The session id is compared too, so a close reply for another session is passed over.
    Expect("close reply", [&](const Bytes& d) {
      return SessionCode(d) == 3 && d.size() >= static_cast<std::size_t>(d[0]) + 13 && d[d[0] + 12] == session;
    });
  }

  // Sends a relay command and waits for its answer (code + 1), which must carry status 0
  // unless `anyStatus`.
  Bytes Command(std::uint8_t code, std::uint8_t peer, const Bytes& body, bool anyStatus = false) {
    Send(RelayCommand(code, peer, body, NextSequence()));
    const std::string what = "answer to command " + std::to_string(code);
    // CommandCode has checked that the 7-byte command header is there, so the status at offset 3
    // can be read without another size test.
    Bytes answer = Expect(what.c_str(), [&](const Bytes& d) { return CommandCode(d) == code + 1; });
    const std::uint8_t status = answer[CommandStart(answer) + 3];
    // With `anyStatus` the caller gets the answer despite a bad status and can word its own
    // message.
    if (status != 0 && !anyStatus)
      throw Failure{"command " + std::to_string(code) + " failed with status " + std::to_string(status)};
    return answer;
  }

  // No id is held yet, so the command goes out with 255 in its place, and the new id comes back in
  // byte 1 of the answer's command header. In the body the address is last octet first, but the
  // port is high byte first.
  std::uint8_t TakePeerId() {
    Bytes body = link_.OwnAddressBytes();
    body.push_back(static_cast<std::uint8_t>(link_.OwnPort() >> 8));
    body.push_back(static_cast<std::uint8_t>(link_.OwnPort()));
    const Bytes answer = Command(0, 255, body);
    return answer[CommandStart(answer) + 1];
  }

  void GiveBackPeerId(std::uint8_t peer) { Command(2, peer, {}); }

  // Runs `work` with a peer id held, giving it back afterwards (also when `work` fails).
  void WithPeerId(const std::function<void(std::uint8_t)>& work) {
    // Stands outside the try block: when taking the id fails, there is none to give back.
    const std::uint8_t peer = TakePeerId();
    try {
      work(peer);
    } catch (const Failure&) {
      // A second failure here is swallowed so that the first one, which tells what really went
      // wrong, is the one rethrown.
      try {
        GiveBackPeerId(peer);
      } catch (const Failure&) {
      }
      throw;
    }
    GiveBackPeerId(peer);
  }

  HostLink& Link() { return link_; }

 private:
  HostLink& link_;
  int timeout_;
  std::uint16_t sequence_ = 0;
};

// Base 0 also takes hexadecimal and octal: "0x10" is 16 and "010" is 8. strtol reports overflow
// only through errno, which is why it is cleared first, and the test of *end turns down trailing
// text such as "12x".
long ParseNumber(const std::string& text, long low, long high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    throw Failure{std::string("bad ") + what + ": " + text};
  return value;
}

// Stops at the first zero byte or after `size` bytes, so a field that fills its whole width needs
// no terminator. Quotes and backslashes are escaped because Ident prints the text between quotes:
// a"b becomes a\x22b.
std::string Printable(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\' && bytes[i] != '"') {
      text += static_cast<char>(bytes[i]);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", bytes[i]);
      text += escape;
    }
  }
  return text;
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  // Exactly fits a space, two digits and the terminating zero.
  char byte[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", bytes[i]);
    text += byte;
  }
  return text;
}

// Joins the words before splitting them into bytes, so "0a:1b 2c" and "0a 1b2c" both give three
// bytes. A pair that is not hexadecimal is turned down by ParseNumber.
Bytes ParseHex(const std::vector<std::string>& words) {
  std::string digits;
  for (const std::string& w : words)
    for (char c : w)
      if (c != ' ' && c != ':') digits += c;
  if (digits.empty() || digits.size() % 2 != 0) throw Failure{"bad HEX: give whole bytes"};
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(ParseNumber("0x" + digits.substr(i, 2), 0, 255, "HEX")));
  return bytes;
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Keeps one packet in flight at a time, so a trip measures a single exchange with no queue of the
// host's own packets.
void Echo(Host& host, long count, long size) {
  const std::uint8_t session = host.OpenSession();
  std::vector<Clock::duration> trips;
  for (long i = 0; i < count; ++i) {
    // Built before the clock is read, to keep the filling of the packet out of the measured time.
    const Bytes packet = OpcodePacket(session, static_cast<std::size_t>(size), static_cast<std::uint32_t>(i), host.NextSequence());
    const auto sent = Clock::now();
    host.Send(packet);
    // Takes whatever identifier-2 datagram comes first: a wrong echo then fails the comparison
    // below at once, where a stricter predicate would skip it and end in a timeout.
    const Bytes echo = host.Expect("echo", [](const Bytes& d) { return d.size() >= 2 && d[1] == 2; });
    trips.push_back(Clock::now() - sent);
    if (echo != packet) throw Failure{"echo " + std::to_string(i + 1) + " differs from what was sent"};
  }
  host.CloseSession(session);
  std::sort(trips.begin(), trips.end());
  // Rounds the index down: for 100 trips, p50 reads index 49, p99 index 98 and 100 the last one,
  // 99. The list must not be empty, as size() - 1 would wrap; hence the empty() tests below.
  auto at = [&](int percent) { return Milliseconds(trips[(trips.size() - 1) * percent / 100]); };
  std::printf("echoed %ld packets of %ld bytes: round trip p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", count, size,
              trips.empty() ? 0.0 : at(50), trips.empty() ? 0.0 : at(99), trips.empty() ? 0.0 : at(100));
}

// Without arguments the six body bytes stay zero; with two, byte 1 is set to 0x10 and the numbers
// go into bytes 4 and 5, the same places SetIdent uses.
void Ident(Host& host, const std::vector<std::string>& args) {
  Bytes body = {0, 0, 0, 0, 0, 0};
  if (args.size() == 2) {
    body[1] = 0x10;
    body[4] = static_cast<std::uint8_t>(ParseNumber(args[0], 0, 255, "UNIT"));
    body[5] = static_cast<std::uint8_t>(ParseNumber(args[1], 0, 255, "SLOT"));
  } else if (!args.empty()) {
    throw Failure{"ident takes UNIT and SLOT, or nothing"};
  }
  host.WithPeerId([&](std::uint8_t peer) {
    const Bytes answer = host.Command(15, peer, body, true);
    const std::size_t at = CommandStart(answer);
    if (answer[at + 3] != 0)
      throw Failure{"the record cannot be read (status " + std::to_string(answer[at + 3]) + ")"};
    // 134 is the 7-byte command header plus the 127 bytes read below: two 2-byte numbers, 10 bytes
    // of FirstText and 113 of SecondText.
    if (answer.size() < at + 134) throw Failure{"answer 16 is shorter than its record"};
    const std::uint8_t* f = answer.data() + at + 7;
    // The numbers arrive high byte first: 0x12 0x34 prints as 4660.
    std::printf("ModuleId=%u\nSecondValue=%u\nFirstText=\"%s\"\nSecondText=\"%s\"\n", f[0] << 8 | f[1], f[2] << 8 | f[3],
                Printable(f + 4, 10).c_str(), Printable(f + 14, 113).c_str());
  });
}

void SetIdent(Host& host, const std::vector<std::string>& args) {
  if (args.size() < 3) throw Failure{"set-ident takes UNIT SLOT and at least one FIELD=VALUE"};
  // Six leading bytes, two 2-byte numbers and the 10 bytes of FirstText. These 20 bytes are sent
  // whichever fields are given, with zeros for those left out; the flags tell which fields were
  // named.
  Bytes body(6 + 4 + 10, 0);
  std::uint8_t flags = 0x10;
  body[4] = static_cast<std::uint8_t>(ParseNumber(args[0], 0, 255, "UNIT"));
  body[5] = static_cast<std::uint8_t>(ParseNumber(args[1], 0, 255, "SLOT"));
  std::string second;
  for (std::size_t i = 2; i < args.size(); ++i) {
    // Splits at the first equals sign, so a text value may contain more of them.
    const auto equals = args[i].find('=');
    if (equals == std::string::npos) throw Failure{"bad field, FIELD=VALUE expected: " + args[i]};
    const std::string field = args[i].substr(0, equals);
    const std::string value = args[i].substr(equals + 1);
    if (field == "ModuleId" || field == "SecondValue") {
      const long v = ParseNumber(value, 0, 65535, field.c_str());
      const std::size_t at = field == "ModuleId" ? 6 : 8;
      body[at] = static_cast<std::uint8_t>(v >> 8);
      body[at + 1] = static_cast<std::uint8_t>(v);
      flags |= field == "ModuleId" ? 0x01 : 0x02;
    } else if (field == "FirstText") {
      if (value.size() > 10) throw Failure{"FirstText holds at most 10 bytes"};
      std::memcpy(&body[10], value.data(), value.size());
      flags |= 0x04;
    } else if (field == "SecondText") {
      if (value.size() > 113) throw Failure{"SecondText holds at most 113 bytes"};
      // Kept aside because it follows the fixed part, and is appended once after the loop.
      second = value;
      flags |= 0x08;
    } else {
      throw Failure{"unknown field " + field + " (ModuleId, SecondValue, FirstText, SecondText)"};
    }
  }
  body[1] = flags;
  if (flags & 0x08) {
    body.insert(body.end(), second.begin(), second.end());
    // A text shorter than 113 bytes gets a closing zero, while one that fills the field goes
    // without: "abc" adds 4 bytes and makes the body 24 long.
    if (second.size() < 113) body.push_back(0);
  }
  host.WithPeerId([&](std::uint8_t peer) {
    const Bytes answer = host.Command(17, peer, body, true);
    const std::uint8_t status = answer[CommandStart(answer) + 3];
    if (status != 0) throw Failure{"the record was not written (status " + std::to_string(status) + ")"};
    std::printf("written\n");
  });
}

int Run(const std::string& hostAddress, long port, long sourcePort, long timeout, const std::string& command,
        const std::vector<std::string>& args) {
  HostLink link;
  std::string error;
  if (!link.Open(hostAddress, static_cast<std::uint16_t>(port), &error, static_cast<std::uint16_t>(sourcePort)))
    throw Failure{error};
  Host host(link, static_cast<int>(timeout));
  // Called before the command sends anything, so a mistyped command line does not reach the relay.
  auto noArgs = [&] {
    if (!args.empty()) throw Failure{command + " takes no arguments"};
  };
  if (command == "open") {
    noArgs();
    std::printf("session %u\n", host.OpenSession());
  } else if (command == "close") {
    if (args.size() != 1) throw Failure{"close takes the session ID"};
    const auto session = static_cast<std::uint8_t>(ParseNumber(args[0], 0, 255, "ID"));
    host.CloseSession(session);
    std::printf("session %u closed\n", session);
  } else if (command == "echo") {
    if (args.empty() || args.size() > 2) throw Failure{"echo takes N and maybe SIZE"};
    // The lower bound of 6 is what OpcodePacket needs for its header and session bytes.
    Echo(host, ParseNumber(args[0], 1, 1000000, "N"), args.size() == 2 ? ParseNumber(args[1], 6, 1520, "SIZE") : 64);
  } else if (command == "peer") {
    noArgs();
    // Does not use WithPeerId, as the id is printed while it is held and again once it is back.
    const std::uint8_t peer = host.TakePeerId();
    std::printf("peer id %u\n", peer);
    host.GiveBackPeerId(peer);
    std::printf("peer id %u given back\n", peer);
  } else if (command == "ident") {
    Ident(host, args);
  } else if (command == "set-ident") {
    SetIdent(host, args);
  } else if (command == "idle" || command == "alive") {
    noArgs();
    const std::uint8_t code = command == "idle" ? 19 : 21;
    host.WithPeerId([&](std::uint8_t peer) {
      const Bytes answer = host.Command(code, peer, {});
      const std::size_t at = CommandStart(answer);
      // An answer that ends with its command header carries no value byte and counts as no.
      const bool yes = answer.size() > at + 7 && answer[at + 7] != 0;
      if (code == 19)
        std::printf("idle power %s\n", yes ? "can be granted" : "cannot be granted");
      else
        std::printf("module shows life: %s\n", yes ? "yes" : "no");
    });
  } else if (command == "raw") {
    host.Send(ParseHex(args));
    std::printf("%s\n", Hex(host.Expect("answer", [](const Bytes&) { return true; })).c_str());
  } else {
    throw Failure{"unknown command " + command};
  }
  return 0;
}

}  // namespace

// Parses in two phases: options up to the first word that does not begin with "--", which is the
// command, then everything after it as the command's arguments, even words that begin with "--".
int main(int argc, char** argv) {
  std::string hostAddress = "127.0.0.1";
  // -1 marks the port as not given, which the check after the loop turns down. A source port of 0
  // leaves the choice to the system.
  long port = -1;
  long sourcePort = 0;
  long timeout = 2000;
  std::string command;
  std::vector<std::string> args;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (command.empty() && arg == "--help") {
        std::printf("%s", kUsage);
        return 0;
      }
      const bool option = command.empty() && arg.rfind("--", 0) == 0;
      // Each known option takes a value, so this one test covers the reads of argv[++i] below.
      if (option && i + 1 >= argc) throw Failure{arg + " needs a value"};
      if (option && arg == "--host") {
        hostAddress = argv[++i];
      } else if (option && arg == "--port") {
        port = ParseNumber(argv[++i], 1, 65535, "PORT");
      } else if (option && arg == "--source-port") {
        sourcePort = ParseNumber(argv[++i], 1, 65535, "P");
      } else if (option && arg == "--timeout") {
        timeout = ParseNumber(argv[++i], 1, 600000, "MS");
      } else if (option) {
        throw Failure{"unknown option " + arg};
      } else if (command.empty()) {
        command = arg;
      } else {
        args.push_back(arg);
      }
    }
    if (port < 0 || command.empty()) throw Failure{"--port and a COMMAND are needed"};
  } catch (const Failure& f) {
    std::fprintf(stderr, "ferrylink-host: %s (see --help)\n", f.reason.c_str());
    return 1;
  }
  try {
    return Run(hostAddress, port, sourcePort, timeout, command, args);
  } catch (const Failure& f) {
    // Flushed first so that lines already printed come before the reason when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "ferrylink-host: %s\n", f.reason.c_str());
    return 1;
  }
}
