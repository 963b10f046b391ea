// norrik-gpib: the controller on the simulated GPIB bus of the platform root in NORRIK_ROOT.
// It talks to devices that serve an address (through the NI-Device library stand-in) and plays
// the instruments described in hardware/gpib.ini itself; it also installs and removes the
// simulated NI software.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/nidevice/bus.h"
#include "platform/nidevice/install.h"
#include "platform/win32/file_replace.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/process.h"

namespace nd = norrik::nidevice;

namespace {

// How long read, query and srq wait without --timeout; write and spoll take the bus's bound.
constexpr int kDefaultTimeoutMs = 1000;

using Clock = std::chrono::steady_clock;

// What is left of an exchange's time, at least a millisecond so that a late step still fails
// as late rather than as something else.
DWORD LeftOf(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<DWORD>(left < 1 ? 1 : left);
}

// An answer as one line of text: a final line feed ends it, every other control byte and a
// backslash are written as "\xHH", so no answer can move the terminal or forge another line.
std::string Printable(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

int Usage() {
  std::cerr << "usage: norrik-gpib list\n"
               "       norrik-gpib write ADDR TEXT [--timeout MS]\n"
               "       norrik-gpib read ADDR [--timeout MS]\n"
               "       norrik-gpib query ADDR TEXT [--timeout MS]\n"
               "       norrik-gpib spoll ADDR [--timeout MS]\n"
               "       norrik-gpib srq [--timeout MS]\n"
               "       norrik-gpib install [--no-board]\n"
               "       norrik-gpib uninstall\n";
  return 2;
}

std::optional<int> ParseNumber(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::optional<nd::Instrument> InstrumentAt(int address) {
  for (nd::Instrument& instrument : nd::ReadInstruments())
    if (instrument.address == address) return std::move(instrument);
  return std::nullopt;
}

int Fail(int address, std::int32_t status) {
  switch (status) {
    case nd::kBusNoDevice: std::cerr << "norrik-gpib: nothing answers at address " << address << "\n"; break;
    case nd::kBusNotListening: std::cerr << "norrik-gpib: the device at " << address << " is not listening\n"; break;
    case nd::kBusNoAnswer: std::cerr << "norrik-gpib: no answer from address " << address << "\n"; break;
    case nd::kBusTimeout: std::cerr << "norrik-gpib: the device at " << address << " did not answer in time\n"; break;
    default: std::cerr << "norrik-gpib: bus error " << status << " at address " << address << "\n"; break;
  }
  return 1;
}

int Write(int address, const std::string& text, Clock::time_point until) {
  if (std::optional<nd::Instrument> instrument = InstrumentAt(address)) {
    // An instrument remembers the answer to its last message until it is read.
    const std::string answerFile = nd::InstrumentAnswerPath(address);
    auto it = instrument->answers.find(Upper(Trimmed(text)));
    if (it == instrument->answers.end()) {
      ::unlink(answerFile.c_str());
    } else {
      norrik::MakePlatformFoldersFor(answerFile);
      norrik::ReplaceFileContent(answerFile, it->second);
    }
    return 0;
  }
  nd::BusReply reply = nd::SendBusRequest(address, {nd::BusOp::Write, {text.begin(), text.end()}}, LeftOf(until));
  return reply.status == 0 ? 0 : Fail(address, reply.status);
}

// Reads the answer, waiting for it until `until` (the end of the whole exchange).
int Read(int address, Clock::time_point until) {
  if (InstrumentAt(address)) {
    const std::string answerFile = nd::InstrumentAnswerPath(address);
    std::string answer;
    if (!norrik::ReadPlatformFile(answerFile, norrik::PlatformFileKind::kHardware, answer))
      return Fail(address, nd::kBusNoAnswer);
    ::unlink(answerFile.c_str());
    std::cout << Printable(answer) << "\n";
    return 0;
  }
  // A device queues its answer while it handles the message; give it the timeout to do so.
  for (;;) {
    nd::BusReply reply = nd::SendBusRequest(address, {nd::BusOp::Read, {}}, LeftOf(until));
    if (reply.status == 0) {
      std::cout << Printable({reinterpret_cast<const char*>(reply.data.data()), reply.data.size()}) << "\n";
      return 0;
    }
    if (reply.status != nd::kBusNoAnswer || std::chrono::steady_clock::now() >= until) return Fail(address, reply.status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int SerialPoll(int address, Clock::time_point until) {
  int stb = 0;
  if (InstrumentAt(address)) {
    stb = ::access(nd::InstrumentAnswerPath(address).c_str(), F_OK) == 0 ? 0x10 : 0;
  } else {
    nd::BusReply reply = nd::SendBusRequest(address, {nd::BusOp::SerialPoll, {}}, LeftOf(until));
    if (reply.status != 0 || reply.data.size() != 1) return Fail(address, reply.status ? reply.status : nd::kBusBadRequest);
    stb = reply.data[0];
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", stb);
  std::cout << stb << " (" << hex << ")\n";
  return 0;
}

int WaitForServiceRequest(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (int address = 0; address <= nd::kMaxPrimaryAddress; ++address) {
      if (nd::ServiceRequested(address)) {
        std::cout << "SRQ from address " << address << "\n";
        return 0;
      }
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::cout << "no service request\n";
  return 1;
}

int List() {
  for (const nd::Instrument& instrument : nd::ReadInstruments()) {
    auto idn = instrument.answers.find("*IDN?");
    std::cout << instrument.address << "\tinstrument [" << instrument.section << "]"
              << (idn != instrument.answers.end() ? "\t" + idn->second : "") << "\n";
  }
  for (int address = 0; address <= nd::kMaxPrimaryAddress; ++address) {
    if (nd::DeviceServes(address))
      std::cout << address << "\tdevice" << (nd::ServiceRequested(address) ? "\tservice requested" : "") << "\n";
  }
  return 0;
}

int Install(bool board) {
  std::string library = norrik::PlatformProgramPath("libnorrik-nidevice.so");
  std::string failure = nd::InstallSimulatedSoftware(library, board);
  if (!failure.empty()) {
    std::cerr << "norrik-gpib: " << failure << "\n";
    return 1;
  }
  std::cout << "installed the simulated NI software" << (board ? " and a GPIB board" : " without a board") << "\n";
  return 0;
}

// Takes "--timeout MS" out of the arguments: -1 when it is not given, nullopt for a bad value.
std::optional<int> TakeTimeout(std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--timeout") continue;
    if (i + 1 >= args.size()) return std::nullopt;
    std::optional<int> ms = ParseNumber(args[i + 1], 0, 600000);
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    return ms;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  std::optional<int> timeout = TakeTimeout(args);
  if (!timeout) return Usage();
  // -1 when the first argument is no address.
  const int address = args.empty() ? -1 : ParseNumber(args[0], 0, nd::kMaxPrimaryAddress).value_or(-1);
  const bool hasAddress = address >= 0;
  // Installing writes the platform's files; every other command finds the root or ends.
  if (!norrik::PlatformRootReadyForTool("norrik-gpib", command == "install")) return 1;
  // The whole exchange of a command, a query's message and answer together, ends by then.
  const bool waits = command == "read" || command == "query" || command == "srq";
  const int timeoutMs = *timeout >= 0 ? *timeout : waits ? kDefaultTimeoutMs : static_cast<int>(nd::kBusIoTimeoutMs);
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);

  if (command == "list" && args.empty()) return List();
  if (command == "write" && args.size() == 2 && hasAddress) return Write(address, args[1], until);
  if (command == "read" && args.size() == 1 && hasAddress) return Read(address, until);
  if (command == "query" && args.size() == 2 && hasAddress) {
    int status = Write(address, args[1], until);
    return status != 0 ? status : Read(address, until);
  }
  if (command == "spoll" && args.size() == 1 && hasAddress) return SerialPoll(address, until);
  if (command == "srq" && args.empty()) return WaitForServiceRequest(timeoutMs);
  if (command == "install" && args.empty()) return Install(true);
  if (command == "install" && args.size() == 1 && args[0] == "--no-board") return Install(false);
  if (command == "uninstall" && args.empty()) {
    nd::UninstallSimulatedSoftware();
    std::cout << "removed the simulated NI software\n";
    return 0;
  }
  return Usage();
}
