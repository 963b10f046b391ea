#include "relay/service/relay_statics.h"

namespace {

RelayStatics g_RelayStatics;

}  // namespace

// References bound to a static object are constant-initialised: they are valid before any
// constructor runs, and the objects behind them are built in the order of RelayStatics.
constinit CBufferPool& g_BufferPool = g_RelayStatics.pool;
constinit COpcodeManager& g_OpcodeManager = g_RelayStatics.opcodeManager;
constinit CDropCounts& g_DropCounts = g_RelayStatics.drops;
