// The local-server transport: COM calls between processes over Unix sockets under
// $NORRIK_ROOT/run/com/ (a folder private to the user).
//
// A server process listens on one socket; each class it registers for CLSCTX_LOCAL_SERVER is
// published as a link named after the CLSID. A client reaches a class by connecting to that
// link, or, when no server runs, by starting the program registered under LocalServer32 with
// "-Embedding" and waiting (bounded) for the link to answer. Calls cross as late-bound
// IDispatch calls; the server keeps the references each connection holds and releases them when
// the connection ends, so a client that dies never keeps the server alive. Only the same user
// may connect (peer credentials are checked on both sides).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/interfaces.h"

namespace norrik::remote {

// Makes a class registered with CLSCTX_LOCAL_SERVER reachable from other processes.
HRESULT PublishLocalClass(REFCLSID clsid);
// Withdraws it (existing connections go on).
void UnpublishLocalClass(REFCLSID clsid);

// The client side: the class object of `clsid` in a local server, started when needed.
// REGDB_E_CLASSNOTREG when no LocalServer32 is registered; CO_E_SERVER_EXEC_FAILURE when the
// server cannot be started, ends before it publishes the class, or does not publish it within
// the bound (NORRIK_SERVER_START_TIMEOUT_MS, default 60 000 ms). A server that is starting is
// waited for by every client, never started twice (see ConnectLocalServer).
HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** ppv);

// Wakes the requests that wait for a class registered suspended (the class table changed).
void NotifyClassTableChanged();

// Once the class objects are suspended: wakes the requests that wait for a class registered
// suspended, and waits until the activations under way for clients in other processes (a class
// object found, its object not yet handed out) have ended, so that the caller then sees the
// locks of every object they made. Every later one is refused with CO_E_SERVER_STOPPING, as is
// one for a class this process withdrew: its client goes on to the next server. Activations
// that the calling thread runs itself are not waited for.
void WaitForActivationsInFlight();

// Withdraws every class this process published and removes its sockets (the process is ending).
void RemovePublishedSockets();

// From the first published class on, SIGTERM and SIGINT end the process in order (see
// QuitOnTerminationSignals in combase.h).
void WatchTerminationSignals();

// Handles a stream of frames (each a 32-bit little-endian length, then its body) as one server
// connection would, up to the first frame cut short or malformed, then releases what the
// connection holds: the entry point of the transport's fuzz target.
NORRIK_API void HandleFramesForFuzzing(const unsigned char* data, std::size_t size);

// The highest object handle a connection gives out before its counter wraps to 1 (normally
// 2^32 - 1), so that tests reach the wrap.
NORRIK_API void SetConnectionHandleLimitForTesting(std::uint32_t limit);

// The server-wide cap on the bytes large request frames hold while they arrive and are handled
// (normally 64 MiB, or NORRIK_FRAME_BYTES_IN_FLIGHT), lowered by tests; and what they hold now.
NORRIK_API void SetFrameBytesInFlightCapForTesting(std::size_t cap);
NORRIK_API std::size_t FrameBytesInFlight();

// The number of connections this server process is serving (for tests and diagnostics).
NORRIK_API int ServerConnectionCount();

}  // namespace norrik::remote
