// The start of a local server: finding the program registered for a class, starting it and
// waiting for its endpoint.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "platform/com/interfaces.h"

namespace norrik::remote {

// One client's search for the server of a class: until when it may wait, and the servers that
// refused it because they withdraw the class (suspended or revoked it to end, or handed out a
// single-use class object). A class link that leads to one of those counts as none.
struct ServerSearch {
  std::chrono::steady_clock::time_point deadline;
  std::vector<pid_t> passedOver;
};

// A search that may wait NORRIK_SERVER_START_TIMEOUT_MS (default 60 000 ms) from now.
ServerSearch NewServerSearch();

// A socket connected to the server that publishes `clsid`. When none answers, the program
// registered under HKCR\CLSID\{clsid}\LocalServer32 is started with "-Embedding" (one client
// at a time starts it; the others wait for it) and the endpoint is waited for, woken as soon as
// it appears, for as long as the started server runs, until the search's deadline. A server that
// a client started and that still starts (a long load) is waited for, never joined by a second
// one, even when that client has given up or ended. -1 on failure, with `failure` set:
// REGDB_E_CLASSNOTREG when no program is registered, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
// when the platform root lies too deep for the transport's files (see CheckSocketFolder),
// CO_E_SERVER_EXEC_FAILURE when it cannot be started, ends before it publishes the class, or
// does not by the deadline.
int ConnectLocalServer(REFCLSID clsid, const ServerSearch& search, HRESULT& failure);

}  // namespace norrik::remote
