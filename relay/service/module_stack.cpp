#include "relay/service/module_stack.h"

#include <cstring>
#include <new>

#include "relay/host/udp_channel.h"
#include "relay/module/module_channel.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/protocol/packet_headers.h"
#include "relay/protocol/protocol_id.h"
#include "relay/protocol/router_layer.h"

namespace {

// 127.0.0.1 as it goes into a socket address.
DWORD LoopbackSocketAddress() {
  const BYTE octets[4] = {127, 0, 0, 1};
  DWORD address;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

// Registers in `target`'s `port` under (key1, 0, 0) the callback that `owner` holds on its
// entry port `ownerPort` with (ownerKey1, 0, 0), with `owner` as its context: the object
// itself, as its own registrations give it (not its CLayer part, which may sit elsewhere in it).
// The answer is not looked at: a refusal leaves the slot as it was.
template <class Owner>
void Link(CLayer* target, DWORD port, DWORD key1, Owner* owner, DWORD ownerPort, DWORD ownerKey1) {
  if (LayerFunction function = owner->FindCallback(ownerPort, ownerKey1, 0, 0))
    target->Register(function, static_cast<void*>(owner), port, key1, 0, 0);
}

bool Complete(const ModuleStack& s) {
  return s.pUdpChannel && s.pModuleChannel && s.pRouter && s.pEndpoint && s.pFirstProtocolId && s.pSecondProtocolId;
}

}  // namespace

bool ConfigureUdpChannel(CChannel* channel, WORD port, DWORD bindAddress) {
  if (!channel || channel->GetType() != CChannel::kTypeUdp) return false;
  auto* udp = static_cast<CUdpChannel*>(channel);
  udp->SetLinkFlags(udp->GetLinkFlags() | CChannel::kLinkConfigured | CChannel::kLinkKeepOpen);
  udp->SetLocalPort(port);
  udp->SetOwnAddress(LoopbackSocketAddress());
  udp->SetBindAddress(bindAddress);
  return udp->RequestOpen() == CChannel::kRequestDone;
}

bool ConfigureModuleChannel(CChannel* channel, ULONG position) {
  if (!channel || channel->GetType() != CChannel::kTypeModule) return false;
  auto* module = static_cast<CModuleChannel*>(channel);
  module->SetLinkFlags(module->GetLinkFlags() | CChannel::kLinkConfigured);
  module->SetPosition(position);
  return true;
}

bool WireModuleStack(ModuleStack& s) {
  if (!Complete(s)) return false;
  s.pEndpoint->m_Wait.m_dwHeaderRoom = s.pFirstProtocolId->m_dwHeaderLength;
  // Host and module packets enter the router.
  Link(s.pUdpChannel, 2, 0, s.pRouter, 3, 0);
  Link(s.pModuleChannel, 2, 0, s.pRouter, 4, 0);
  // Relay commands go up through the first layer; the second layer's registration on the same
  // key is refused as a duplicate, so its receive entry is never reached.
  Link(s.pRouter, 2, 0, s.pFirstProtocolId, 4, 0);
  Link(s.pRouter, 2, 0, s.pSecondProtocolId, 4, 0);
  Link(s.pFirstProtocolId, 2, kProtocolRelayCommand, s.pEndpoint, 4, 0);
  Link(s.pSecondProtocolId, 2, kProtocolRelayCommand, s.pEndpoint, 4, 0);
  // The endpoint's messages: key 1 for hosts through the first layer, key 2 for the module
  // through the second, each getting identifier 3.
  Link(s.pEndpoint, 1, 1, s.pFirstProtocolId, 3, kProtocolRelayCommand);
  Link(s.pEndpoint, 1, 2, s.pSecondProtocolId, 3, kProtocolRelayCommand);
  Link(s.pFirstProtocolId, 1, 0, s.pRouter, 4, 1);
  Link(s.pSecondProtocolId, 1, 0, s.pRouter, 3, 2);
  s.pRouter->SetUdpChannel(s.pUdpChannel);
  s.pRouter->SetModuleChannel(s.pModuleChannel);
  s.pRouter->SetEndpoint(s.pEndpoint);
  return true;
}

bool BuildModuleStack(ModuleStack* stack, ULONG position, const CModulePower::Budget& idle,
                      const ModuleStackSettings& settings) {
  if (!stack) return false;
  ModuleStack& s = *stack;
  s = ModuleStack{};
  s.pUdpChannel = new (std::nothrow) CUdpChannel;
  s.pModuleChannel = new (std::nothrow) CModuleChannel;
  s.pRouter = new (std::nothrow) CRouterLayer;
  s.pFirstProtocolId = new (std::nothrow) CProtocolId;
  s.pSecondProtocolId = new (std::nothrow) CProtocolId;
  s.pEndpoint = new (std::nothrow) COpcodeEndpoint;
  bool built = Complete(s) && ConfigureUdpChannel(s.pUdpChannel, settings.udpPort, settings.bindAddress) &&
               ConfigureModuleChannel(s.pModuleChannel, position);
  if (built) {
    s.pModuleChannel->SetLogFolder(settings.logFolder);
    s.pRouter->SetCheckPeerAddress(settings.checkPeerAddress);
    s.pEndpoint->SetModuleParameters(position, idle);
    built = WireModuleStack(s);
  }
  if (!built) DestroyModuleStack(s);
  return built;
}

bool EnableModuleStack(const ModuleStack& s) {
  if (!Complete(s)) return false;
  s.pUdpChannel->SetEnabled(true);
  s.pModuleChannel->SetEnabled(true);
  return true;
}

bool DestroyModuleStack(ModuleStack& s) {
  // Stop every thread that carries packets before anything is freed: late datagrams and module
  // frames are released by the disabled channels. The hosts first: then every session the relay
  // opened at the module is closed there, while the module's replies still come in, so that the
  // next stack (a resume, a restart) finds the module free.
  if (s.pUdpChannel) s.pUdpChannel->SetEnabled(false);
  if (s.pRouter) s.pRouter->EndSessions();
  if (s.pModuleChannel) s.pModuleChannel->SetEnabled(false);
  if (s.pRouter) s.pRouter->Shutdown();
  if (s.pModuleChannel && s.pModuleChannel->TestFlags(CChannel::kStateOpen)) s.pModuleChannel->RequestClose();
  if (s.pUdpChannel && s.pUdpChannel->TestFlags(CChannel::kStateOpen)) s.pUdpChannel->RequestClose();
  if (s.pRouter) {
    s.pRouter->SetUdpChannel(nullptr);
    s.pRouter->SetModuleChannel(nullptr);
    s.pRouter->SetEndpoint(nullptr);
  }
  delete s.pUdpChannel;
  delete s.pModuleChannel;
  delete s.pRouter;
  delete s.pFirstProtocolId;
  delete s.pSecondProtocolId;
  delete s.pEndpoint;
  s = ModuleStack{};
  return true;
}
