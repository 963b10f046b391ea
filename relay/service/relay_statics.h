// The relay's process-wide objects, built in one place and in one order: the buffer pool first,
// then the opcode manager, whose receive path releases into the pool. They are members of one
// object, so their order does not depend on the order in which translation units are linked;
// g_BufferPool, g_OpcodeManager and g_DropCounts name them. Nothing else of the relay is built
// before the program's entry runs.
#pragma once

#include "relay/framework/buffer_pool.h"
#include "relay/framework/drop_counts.h"
#include "relay/protocol/opcode_manager.h"

struct RelayStatics {
  CBufferPool pool;
  COpcodeManager opcodeManager;
  CDropCounts drops;
};
