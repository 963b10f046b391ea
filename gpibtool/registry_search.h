// The search of a registry tree for a word, as the hardware check makes it.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/registry.h"

// Searches `root`\`keyPath` depth first for `text` (case-sensitive): in the names of values and
// subkeys, and in the data of REG_SZ values (the bytes returned, never beyond them). Names and
// data are read with room for 200 bytes; one that needs more is skipped and the walk goes on.
// A key that cannot be opened gives false. The walk keeps its own stack, so the call stack does
// not grow with the depth of the tree; every key it opens is closed when it leaves it.
bool FindInRegistry(HKEY root, const std::string& keyPath, std::string_view text);
