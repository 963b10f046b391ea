// What the model's tests share: a temporary platform root with a recording event log, a trace
// viewer and an in-memory configuration store registered in process, helpers that write
// description files and store nodes, and a small installed module placed through Append.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "modelserver/modules/component_collection.h"
#include "modelserver/modules/installed_module_collection.h"
#include "modelserver/roots/installed_product.h"
#include "platform/knobstore/knobstore_builder.h"
#include "platform/win32/text.h"
#include "testing/recording_event_log.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

inline constexpr char16_t kProductEntry[] = u"{C6FC81E0-AF18-11d4-8560-00D0B7834D49}";
inline constexpr char16_t kUnitTypes[] = u"{B9621663-F2CA-4e47-95AB-9413B3B98638}";

// An installed module with an identifier, names, a product and components; its LongName read
// can be told to fail.
class CTestModule : public CComObjectRootEx<CComMultiThreadModel>,
                    public CadastreDispatchImpl<IERInstalledModule3> {
 public:
  BEGIN_COM_MAP(CTestModule)
  COM_INTERFACE_ENTRY(IERInstalledModule3)
  COM_INTERFACE_ENTRY(IERInstalledModule2)
  COM_INTERFACE_ENTRY(IERInstalledModule)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  LONG m_nID = 0;
  CComBSTR m_bstrLongName;
  CComPtr<IERInstalledProduct> m_pProduct;
  CComPtr<CModelObject<CComponentCollection>> m_pComponents = CreateModelObject<CComponentCollection>();
  HRESULT m_hrLongName = S_OK;

  HRESULT get_Identifier(LONG* pVal) override { return *pVal = m_nID, S_OK; }
  HRESULT get_Product(IERInstalledProduct** pVal) override {
    *pVal = CComPtr<IERInstalledProduct>(m_pProduct).Detach();
    return S_OK;
  }
  HRESULT get_LongName(BSTR* pVal) override {
    if (FAILED(m_hrLongName)) return m_hrLongName;
    *pVal = m_bstrLongName.Copy();
    return S_OK;
  }
  HRESULT get_ShortName(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override {
    return m_pComponents->QueryInterface(IID_IERComponentCollection, reinterpret_cast<void**>(pVal));
  }
  HRESULT get_CmdLineUrl(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_HelpUrl(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_DefaultOnlineAppIdentifier(LONG* pVal) override { return *pVal = 0, S_OK; }
  HRESULT get_Simulable(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT get_DefaultOnlineAppName(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_InstrumentRemoteServer(LONG* pVal) override { return *pVal = 0, S_OK; }
  HRESULT put_LongName(BSTR name) override { return m_bstrLongName = name, S_OK; }
  HRESULT put_ShortName(BSTR) override { return S_OK; }
};

// Makes a test module; `pProduct` may be null.
inline CComPtr<CModelObject<CTestModule>> MakeTestModule(LONG nID, const char16_t* pszLongName,
                                                       IERInstalledProduct* pProduct = nullptr) {
  CComPtr<CModelObject<CTestModule>> pModule = CreateModelObject<CTestModule>();
  pModule->m_nID = nID;
  pModule->m_bstrLongName = pszLongName;
  pModule->m_pProduct = pProduct;
  return pModule;
}

// Runs `body(i)` on `n` threads of the multithreaded apartment, released together; every thread
// ends before it returns.
template <class Body>
void RunTogether(int n, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      ++ready;
      while (ready.load() < n) std::this_thread::yield();
      body(i);
      CoUninitialize();
    });
  }
  for (auto& t : threads) t.join();
}

inline std::u16string Text(BSTR bstr) { return bstr ? std::u16string(bstr, SysStringLen(bstr)) : u"<null>"; }

class ModelTest : public ::testing::Test {
 protected:
  ModelTest() : eventLog_(record_), storeRegistration_(store_) {}

  // Writes `content` to C:\Lumetra\<file> of the root; returns the Windows path.
  std::u16string WriteFile(const std::string& file, const std::string& content) {
    root_.Write("drive_c/Lumetra/" + file, content);
    return u"C:\\Lumetra\\" + norrik::Utf8ToUtf16(file);
  }
  // A product node whose description file holds `productXml`; the pairs LocalPath, HelpPath
  // and ProductData are set.
  norrik::testing::MemoryNode& AddProduct(const std::string& file, const std::string& productXml,
                                          const std::u16string& localPath = u"C:\\Apps") {
    std::u16string path = WriteFile(file, productXml);
    return store_.Node(kProductEntry)
        .AddChild()
        .Pair(u"LocalPath", localPath)
        .Pair(u"HelpPath", u"C:\\Help")
        .Pair(u"ProductData", path);
  }
  norrik::testing::MemoryNode& AddNamedProduct(const std::string& name) {
    return AddProduct(name + ".xml", "<Product><Name>" + name + "</Name></Product>");
  }
  std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (const norrik::testing::RecordedEntry& e : record_.Entries()) texts.push_back(e.text);
    return texts;
  }
  int CountEvent(const std::string& text) {
    int n = 0;
    for (const std::string& t : EventTexts()) n += t == text;
    return n;
  }
  // A product initialised from the store's first product child.
  CComPtr<CModelObject<CInstalledProduct>> InitializedProduct(HRESULT expected = S_OK) {
    CComPtr<CModelObject<CInstalledProduct>> pProduct = CreateModelObject<CInstalledProduct>();
    EXPECT_EQ(pProduct->Initialize(FirstProductNode()), expected);
    return pProduct;
  }
  // The store's first product child, as the store hands it out.
  CComPtr<IConfigNode> FirstProductNode() { return norrik::testing::StoreChildNode(kProductEntry, 0); }
  // Places `pModule` in the module collection of `pProduct` (built on this request).
  static void PlaceModule(CInstalledProduct* pProduct, IERInstalledModule* pModule) {
    CComPtr<IERInstalledModuleCollection> coll;
    ASSERT_EQ(pProduct->get_InstalledModuleCollection(&coll), S_OK);
    static_cast<CInstalledModuleCollection*>(coll.p)->Append(pModule);
  }

  norrik::testing::TempRoot root_;
  norrik::testing::TraceViewerCapture viewer_{root_.path() + "/trace.txt"};
  norrik::testing::EventLogRecord record_;
  norrik::testing::RecordingEventLogRegistration eventLog_;
  norrik::testing::MemoryKnobstore store_;
  norrik::testing::MemoryKnobstoreRegistration storeRegistration_;
};
