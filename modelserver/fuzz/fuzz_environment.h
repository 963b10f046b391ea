// What the model's fuzz targets share: one platform root for the whole run, with an in-memory
// configuration store, a recording event log and a trace viewer served on a thread, so that
// the real classes run as in the server without another process; and helpers that read every
// property of what they are given (each result freed, every failure tolerated).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "modelserver/roots/installed_product.h"
#include "platform/knobstore/knobstore_builder.h"
#include "testing/recording_event_log.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

namespace norrik::fuzz {

inline constexpr char16_t kProductEntry[] = u"{C6FC81E0-AF18-11d4-8560-00D0B7834D49}";

inline void Check(bool condition) {
  if (!condition) std::abort();
}

struct Environment {
  Environment() : eventLog(record), storeRegistration(store) {
    // The environment is never destroyed, and a job of a forked run ends with _Exit: the root
    // is removed by its watcher once the process has ended.
    Check(root.RemoveWhenProcessEnds());
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  // Forgets what the event log recorded, so that a long run does not grow.
  void ForgetEntries() {
    std::lock_guard<std::mutex> guard(record.lock);
    record.entries.clear();
  }
  // The store's product child `index`.
  CComPtr<IConfigNode> ProductNode(int index) {
    CComPtr<IConfigNode> node = testing::StoreChildNode(kProductEntry, index);
    Check(node != nullptr);
    return node;
  }

  testing::TempRoot root;
  testing::TraceViewerCapture viewer{"/dev/null"};
  testing::EventLogRecord record;
  testing::RecordingEventLogRegistration eventLog;
  testing::MemoryKnobstore store;
  testing::MemoryKnobstoreRegistration storeRegistration;
};

// Frees the text a getter gave, whatever it answered.
inline void Read(HRESULT hr, BSTR text) {
  (void)hr;
  SysFreeString(text);
}

// The item interface of a collection interface, from its Item getter.
template <class C, class I>
I* ItemOf(HRESULT (C::*)(LONG, I**));

template <class Coll, class Each>
void ForEachItem(Coll* pColl, Each each) {
  if (!pColl) return;
  LONG count = -1;
  Check(pColl->get_Count(&count) == S_OK && count >= 0);
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<std::remove_pointer_t<decltype(ItemOf(&Coll::get_Item))>> item;
    Check(pColl->get_Item(i, &item) == S_OK && item);
    each(item.p);
  }
  CComPtr<IUnknown> unk;
  Check(pColl->get__NewEnum(&unk) == S_OK && unk);
}

inline void WalkComponents(IERComponentCollection* pColl) {
  ForEachItem(pColl, [](IERComponent* c) {
    BSTR text = nullptr;
    Read(c->get_Name(&text), text);
  });
}

inline void WalkModuleSpecs(IERModuleSpecsCollection* pColl) {
  ForEachItem(pColl, [](IERModuleSpecs* s) {
    BSTR text = nullptr;
    Read(s->get_Name(&text), text);
    LONG n = 0;
    s->get_NumberOfModuleMin(&n);
    s->get_NumberOfModuleMax(&n);
    s->get_NumberOfModuleStep(&n);
    CComPtr<IERComponentCollection> components;
    if (SUCCEEDED(s->get_ComponentCollection(&components))) WalkComponents(components);
  });
}

inline void WalkBasic(IERBasicApp* app) {
  BSTR text = nullptr;
  Read(app->get_Name(&text), text);
  text = nullptr;
  Read(app->get_ExecutableFile(&text), text);
  text = nullptr;
  Read(app->get_Parameters(&text), text);
  text = nullptr;
  Read(app->get_Icon(&text), text);
  text = nullptr;
  Read(app->get_Version(&text), text);
  text = nullptr;
  Read(app->get_ProxyClassId(&text), text);
  VARIANT_BOOL flag = VARIANT_FALSE;
  app->get_NewApp(&flag);
  app->get_Visibility(&flag);
  app->get_SingleInstance(&flag);
  LONG n = 0;
  app->get_Identifier(&n);
  CComPtr<IERInstalledProduct> product;
  Check(app->get_Product(&product) == S_OK && product);
}

inline void WalkModule(IERInstalledModule* module) {
  CComQIPtr<IERInstalledModule3> m(module);
  CComQIPtr<IERInstalledModulePhysicalModel> physical(module);
  CComQIPtr<IERInstalledModuleHardwareAccess2> access(module);
  Check(m && physical && access);
  BSTR text = nullptr;
  for (auto getter : {&IERInstalledModule::get_LongName, &IERInstalledModule::get_ShortName,
                      &IERInstalledModule::get_CmdLineUrl, &IERInstalledModule::get_HelpUrl}) {
    text = nullptr;
    Read((m.p->*getter)(&text), text);
  }
  text = nullptr;
  Read(m->get_DefaultOnlineAppName(&text), text);
  LONG n = 0;
  m->get_Identifier(&n);
  m->get_DefaultOnlineAppIdentifier(&n);
  m->get_InstrumentRemoteServer(&n);
  VARIANT_BOOL flag = VARIANT_FALSE;
  m->get_Simulable(&flag);
  CComPtr<IERComponentCollection> components;
  if (SUCCEEDED(m->get_ComponentCollection(&components))) WalkComponents(components);
  for (auto getter : {&IERInstalledModulePhysicalModel::get_HorizontalImage,
                      &IERInstalledModulePhysicalModel::get_VerticalImage}) {
    text = nullptr;
    Read((physical.p->*getter)(&text), text);
  }
  physical->get_NumberOfSlot(&n);
  physical->get_ConnectorSlot(&n);
  for (auto getter : {&IERInstalledModuleHardwareAccess::get_Url, &IERInstalledModuleHardwareAccess::get_ClassId,
                      &IERInstalledModuleHardwareAccess::get_SimulatorClassId}) {
    text = nullptr;
    Read((access.p->*getter)(&text), text);
  }
  access->get_EchoTest(&flag);
  access->get_NeedsHa2(&flag);
  access->get_Lazer2a3a(&flag);
  EHotSwapType hotSwap{};
  access->get_HotSwapType(&hotSwap);
}

}  // namespace norrik::fuzz
