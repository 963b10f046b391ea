// The callback hub every packet-carrying object of the relay derives from.
//
// A layer never calls its neighbour: it registers its own entry functions on its entry ports
// (3 and 4), the stack assembly copies them into the neighbours' link ports (1 and 2), and a
// packet moves on by Dispatch with a port and a key triple. Ownership of the block passes with
// the call: whoever is handed a block passes it on or releases it.
//
// Threading: no lock. Tables are filled before the object carries packets and emptied after it
// has stopped; while packets flow they are only read, from whatever thread carries the packet.
#pragma once

#include "platform/win32/wintypes.h"

// An entry function: (context, block, length in bytes). Only the low byte of the answer counts,
// 1 for success and 0 for failure as a rule. It owns the block it is given.
using LayerFunction = DWORD (*)(void* context, BYTE* buffer, DWORD length);

struct LayerCallback {
  LayerFunction function = nullptr;  // null: the slot is free (context and keys are then 0)
  void* context = nullptr;
  DWORD key1 = 0;
  DWORD key2 = 0;
  DWORD key3 = 0;
};

class CLayer {
 public:
  static constexpr DWORD kPorts = 4;
  static constexpr DWORD kSlots = 10;
  // Port tags: a handle is the tag of its port plus the slot index.
  static constexpr DWORD kTagPort1 = 0xA55A0000;
  static constexpr DWORD kTagPort2 = 0x5AA50000;
  static constexpr DWORD kTagPort3 = 0xC33C0000;
  static constexpr DWORD kTagPort4 = 0x3CC30000;
  static constexpr DWORD kAllSlots = 0xFFFFFFFF;  // handle -1: every slot

  CLayer();
  // Derived classes unregister every slot (handle -1) in their own destructors, so that their
  // Unregister override sees each call.
  virtual ~CLayer();
  CLayer(const CLayer&) = delete;
  CLayer& operator=(const CLayer&) = delete;

  // Puts `function` with its context and keys into the first free slot of `port` (its low byte
  // counts, 1 to 4). Answers the slot's handle, or 0 for a bad port, a key triple that port
  // already holds, or a full port.
  virtual DWORD Register(LayerFunction function, void* context, DWORD port, DWORD key1, DWORD key2,
                         DWORD key3);
  // Sets the context of a slot of port 1 or 2 (held function or not); false for any other handle.
  virtual bool SetContext(DWORD handle, void* context);
  // Frees one slot, or every slot for kAllSlots (each through this virtual operation, index by
  // index and port 1 to 4 within an index). False for a handle that names no slot.
  virtual bool Unregister(DWORD handle);

  // The function of the first slot of `port` holding a function with these keys; null when none
  // does or the port is not 1 to 4.
  LayerFunction FindCallback(DWORD port, DWORD key1, DWORD key2, DWORD key3) const;

  // Hands `buffer` to the first matching slot of `port` and answers the low byte of its answer.
  // When no slot matches (or the port is not 1 to 4) the block goes back to the pool and the
  // answer is 0. Either way the caller no longer owns the block.
  BYTE Dispatch(DWORD port, DWORD key1, DWORD key2, DWORD key3, BYTE* buffer, DWORD length);

 private:
  const LayerCallback* Match(DWORD port, DWORD key1, DWORD key2, DWORD key3) const;

  LayerCallback m_Slots[kPorts][kSlots];
};
