// The start of a local server: finding the program registered for a class, starting it and
// waiting for its endpoint.
#pragma once

#include "platform/com/interfaces.h"

namespace norrik::remote {

// A socket connected to the server that publishes `clsid`. When none answers, the program
// registered under HKCR\CLSID\{clsid}\LocalServer32 is started with "-Embedding" (one client
// at a time starts it; the others wait for it) and the endpoint is waited for, woken as soon as
// it appears, for as long as the started server runs, within NORRIK_SERVER_START_TIMEOUT_MS
// (default 60 000 ms). A server that a client started and that still starts (a long load) is
// waited for, never joined by a second one, even when that client has given up or ended. -1 on
// failure, with `failure` set: REGDB_E_CLASSNOTREG when no program is registered,
// CO_E_SERVER_EXEC_FAILURE when it cannot be started, ends before it publishes the class, or
// does not within the bound.
int ConnectLocalServer(REFCLSID clsid, HRESULT& failure);

}  // namespace norrik::remote
