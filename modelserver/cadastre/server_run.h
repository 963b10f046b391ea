// The model server's entry after the process statics: registration or the serving run.
#pragma once

#include <chrono>
#include <thread>

#include "modelserver/frame/class_object.h"
#include "modelserver/frame/server_module.h"
#include "modelserver/cadastre/server_registration.h"
#include "platform/com/combase.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/root_watch.h"
#include "platform/win32/threads.h"

// The serving run: starts the shutdown watch, builds both class objects on this thread (each
// building and loading its root, the product side first), registers them suspended, resumes
// them, waits for the watch's quit request (or SIGTERM or SIGINT), revokes them, pauses `pause`
// and returns 0. A server whose platform root goes ends as after its last client. A server
// `bStartedOnDemand` (by COM, with -Embedding) starts counting its quiet period once it serves,
// as if its last lock had gone (ServerModule::WatchFromStartup).
// Must run on the thread that owns the message loop (the main thread).
// `ProductRoot` and `UnitTypeRoot` are the two root classes (see CSingletonClassObject).
template <class ProductRoot, class UnitTypeRoot>
int RunServer(ServerModule& module, bool bStartedOnDemand,
              std::chrono::milliseconds pause = std::chrono::milliseconds(500)) {
  const DWORD dwMainThreadId = GetCurrentThreadId();
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before the watch can post
  norrik::QuitOnTerminationSignals();  // SIGTERM and SIGINT end the loop below as the watch does
  module.SetShutdownActions([] { CoSuspendClassObjects(); },
                            [dwMainThreadId] { PostThreadMessageA(dwMainThreadId, WM_QUIT, 0, 0); });
  module.StartShutdownWatch();
  // A root removed under the server (or gone before it served) ends it as its last client's
  // going does, so that it writes nothing there any more.
  norrik::RootWatch rootWatch([dwMainThreadId] {
    CoSuspendClassObjects();
    PostThreadMessageA(dwMainThreadId, WM_QUIT, 0, 0);
  });
  {
    CSingletonClassObject<ProductRoot> products(module);
    CSingletonClassObject<UnitTypeRoot> unitTypes(module);
    DWORD dwProducts = 0, dwUnitTypes = 0;
    CoRegisterClassObject(CLSID_CadastreInstalledProducts, &products, CLSCTX_LOCAL_SERVER,
                          REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &dwProducts);
    CoRegisterClassObject(CLSID_CadastreUnitTypes, &unitTypes, CLSCTX_LOCAL_SERVER,
                          REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &dwUnitTypes);
    CoResumeClassObjects();
    if (bStartedOnDemand) module.WatchFromStartup();
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    if (dwProducts) CoRevokeClassObject(dwProducts);
    if (dwUnitTypes) CoRevokeClassObject(dwUnitTypes);
    std::this_thread::sleep_for(pause);
  }
  return 0;
}
