// The stack of one served module, and the four steps that build, wire, enable and take it down.
//
// A stack is six objects: the UDP channel toward the host applications, the module channel
// toward the module, the router between them, the opcode endpoint on top and two
// protocol-identifier layers: the first carries every relay command up to the endpoint (from
// hosts and from the module) and the endpoint's answers to hosts down; the second carries the
// endpoint's messages to the module. Objects never call each other: WireModuleStack copies their
// entry functions into each other's link ports, and packets move by dispatch.
//
// Order of use (all on one thread, the one that builds and takes down stacks):
//   ModuleStack stack;
//   if (BuildModuleStack(&stack, position, idle, settings)) {   // configured, wired, UDP open
//     stack.pModuleChannel->SetPowerOffOnClose(flag);
//     EnableModuleStack(stack);                                   // packets flow from here on
//   }
//   ...
//   DestroyModuleStack(stack);
//
// Threading: once enabled, packets run through the stack on its channels' threads (the UDP
// receive thread, the module transport's thread) and on whoever calls the endpoint's
// SendTimeSync. DestroyModuleStack stops all of them before it frees anything; the caller must
// have stopped its own callers of the endpoint (the clock watch) before.
#pragma once

#include <string>

#include "relay/protocol/module_power.h"

class CUdpChannel;
class CModuleChannel;
class CRouterLayer;
class COpcodeEndpoint;
class CProtocolId;
class CChannel;

// The six objects of one stack. The record owns them: DestroyModuleStack frees them. It is
// copied by value into the bridge's list; only one copy may be destroyed.
struct ModuleStack {
  CUdpChannel* pUdpChannel = nullptr;
  CModuleChannel* pModuleChannel = nullptr;
  CRouterLayer* pRouter = nullptr;
  COpcodeEndpoint* pEndpoint = nullptr;
  CProtocolId* pFirstProtocolId = nullptr;
  CProtocolId* pSecondProtocolId = nullptr;
};

// What a stack takes from the relay's configuration besides its module.
struct ModuleStackSettings {
  // The module's UDP port (UdpPortFor of its unit and slot); 0 lets the system pick one, which
  // the UDP channel's GetLocalPort then tells (tests).
  WORD udpPort = 0;
  // The address the UDP socket binds to, in network byte order; 0 binds every interface.
  DWORD bindAddress = 0;
  // Whether the address a host writes into its open request and command 0 must be the
  // datagram's source address (off only for hosts behind address translation).
  bool checkPeerAddress = true;
  // The folder of the module transport's logs, as a path text.
  std::string logFolder = "C:\\";
};

// Creates the six objects, opens the UDP channel on the settings' port (ConfigureUdpChannel),
// gives the module channel its position, the endpoint its position and idle values, and wires
// the stack. False, with everything made destroyed and the record cleared, when `stack` is null,
// an object cannot be made, or the UDP channel does not open (a port taken, no socket).
// `position` as the module driver names positions (MakeModulePosition); `idle` the module's
// IDLE_V3_3, IDLE_V5, IDLE_V12P, IDLE_V12N and IDLE_V24.
bool BuildModuleStack(ModuleStack* stack, ULONG position, const CModulePower::Budget& idle,
                      const ModuleStackSettings& settings);

// Marks a UDP channel (type 3) configured and kept open, sets its port, own address
// 127.0.0.1 and bind address (network byte order), and opens it (at most 60 s). True only when
// it opened.
bool ConfigureUdpChannel(CChannel* channel, WORD port, DWORD bindAddress = 0);
// Marks a module channel (type 2) configured and gives it its position; it stays closed until
// the router opens it for the first host session. False for another channel type.
bool ConfigureModuleChannel(CChannel* channel, ULONG position);

// Gives the endpoint its header room (the first protocol-identifier layer's header length) and
// makes the ten registrations that join the six objects (the fourth is refused on purpose: the
// second layer's receive entry is never linked), then sets the router's three links. False when
// a pointer is missing.
bool WireModuleStack(ModuleStack& stack);

// The bridge's AddModuleStack without its list: turns forwarding on in the UDP channel and the
// module channel. False, changing nothing, when a pointer is missing.
bool EnableModuleStack(const ModuleStack& stack);

// Takes a stack down, each step for the pointers present: turns forwarding off in the UDP
// channel, has the router end every session it listed at the module (CRouterLayer::EndSessions,
// a few seconds at most), turns forwarding off in the module channel, shuts the router's open
// and close decisions down (joining its close thread), closes
// the module channel (its I/O thread stops) and the UDP channel (its receive thread stops),
// clears the router's links, then destroys the six objects and clears the record. True.
bool DestroyModuleStack(ModuleStack& stack);
