// The start of a local server: finding the program registered for a class, starting it and
// waiting for its endpoint.
#pragma once

#include "platform/com/interfaces.h"

namespace norrik::remote {

// A socket connected to the server that publishes `clsid`. When none answers, the program
// registered under HKCR\CLSID\{clsid}\LocalServer32 is started with "-Embedding" (one client
// at a time starts it; the others wait for it) and the endpoint is waited for, woken as soon as
// it appears, within NORRIK_SERVER_START_TIMEOUT_MS (default 10 000 ms). -1 on failure, with
// `failure` set: REGDB_E_CLASSNOTREG when no program is registered, CO_E_SERVER_EXEC_FAILURE
// when it cannot be started or does not answer within the bound.
int ConnectLocalServer(REFCLSID clsid, HRESULT& failure);

}  // namespace norrik::remote
