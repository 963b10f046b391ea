// The test kit's helper: a small program tests start as a second process.
//   hold-mutex NAME READY_FILE       own the named mutex, create READY_FILE, sleep until killed
//   own-then-release NAME READY_FILE own the mutex, create READY_FILE, release after 200 ms, exit
//   serve-endpoint NAME COUNT        answer COUNT messages with code * 1000 + data length
//   serve-and-hang NAME              serve NAME and never answer
//   write-args FILE ARGS...          write each argument followed by a NUL byte to FILE
//   exit-with CODE                   exit with CODE
//   send-to NAME CODE                send CODE to NAME and exit with the answer (99: no answer)
//   describe-start FILE              write how it was started to FILE (see DescribeStart), then
//                                    "to stdout" and "to stderr" to its two streams
//   write-when-ended READY FILE      create READY, wait for SIGTERM, then write FILE (making its
//                                    folders) and exit: a server that leaves a file as it ends
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/endpoint.h"
#include "platform/win32/named_mutex.h"
#include "platform/win32/text.h"

namespace {

void Touch(const char* path) { std::ofstream(path) << "ready"; }

// One "key=value" line each: the program's session and process group, whether its standard
// input is /dev/null, its parent's process id, the descriptors it holds beyond 0, 1 and 2, the
// signals it starts with blocked, and those it starts with ignored.
void DescribeStart(const char* path) {
  struct stat in, null;
  bool inputIsNull = fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
                     in.st_rdev == null.st_rdev;
  std::string fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != own) fds += std::to_string(fd) + " ";
    }
    closedir(dir);
  }
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string blocked, ignored;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigismember(&mask, sig) == 1) blocked += std::to_string(sig) + " ";
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignored += std::to_string(sig) + " ";
  }
  std::ofstream out(path);
  out << "session=" << getsid(0) << "\n"
      << "group=" << getpgid(0) << "\n"
      << "null-input=" << inputIsNull << "\n"
      << "parent=" << getppid() << "\n"
      << "descriptors=" << fds << "\n"
      << "blocked=" << blocked << "\n"
      << "ignored=" << ignored << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if ((mode == "hold-mutex" || mode == "own-then-release") && argc == 4) {
    std::u16string name = norrik::Utf8ToUtf16(argv[2]);
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h || WaitForSingleObject(h, 5000) == WAIT_TIMEOUT) return 3;
    Touch(argv[3]);
    if (mode == "hold-mutex") {
      for (;;) pause();
    }
    Sleep(200);
    ReleaseMutex(h);
    CloseHandle(h);
    return 0;
  }
  if (mode == "serve-endpoint" && argc == 4) {
    auto endpoint = norrik::Endpoint::Create(norrik::Utf8ToUtf16(argv[2]));
    if (!endpoint) return 3;
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count;) {
      if (endpoint->ReceiveOne([](const norrik::EndpointMessage& m) { return static_cast<LONG>(m.code * 1000 + m.data.size()); },
                               10000))
        ++i;
      else
        return 4;
    }
    return 0;
  }
  if (mode == "serve-and-hang" && argc == 3) {
    auto endpoint = norrik::Endpoint::Create(norrik::Utf8ToUtf16(argv[2]));
    if (!endpoint) return 3;
    for (;;) pause();
  }
  if (mode == "write-args" && argc >= 3) {
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 3; i < argc; ++i) out.write(argv[i], static_cast<std::streamsize>(std::strlen(argv[i]) + 1));
    return 0;
  }
  if (mode == "exit-with" && argc == 3) return std::atoi(argv[2]);
  if (mode == "send-to" && argc == 4) {
    LONG answer = 0;
    DWORD error = norrik::SendToEndpoint(norrik::Utf8ToUtf16(argv[2]), static_cast<DWORD>(std::atoi(argv[3])), nullptr, 0,
                                         10000, &answer);
    return error == ERROR_SUCCESS ? static_cast<int>(answer) : 99;
  }
  if (mode == "write-when-ended" && argc == 4) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    Touch(argv[2]);
    int signal = 0;
    sigwait(&term, &signal);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(argv[3]).parent_path(), ec);
    Touch(argv[3]);
    return 0;
  }
  if (mode == "describe-start" && argc == 3) {
    DescribeStart(argv[2]);
    std::fputs("to stdout\n", stdout);
    std::fflush(stdout);
    std::fputs("to stderr\n", stderr);
    return 0;
  }
  return 2;
}
