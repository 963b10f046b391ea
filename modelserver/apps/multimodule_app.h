// CMultimoduleApp: an online application presented as a multimodule application (one whose
// default instrument spans several modules). It keeps no data of its own: every property is
// asked of the wrapped online application at the moment of the call and handed back unchanged,
// so its Product and ComponentCollection are the online application's own objects.
//
// Lifetime: made by a product's CMultimoduleAppCollection with CreateModelObject and initialised
// once on the loading thread; it holds the online application (and through it the product) and
// one use of the event log until it is destroyed. Read-only afterwards: any thread may call it
// without a lock. Errors name MultimoduleApp and IERMultimoduleApp, also for calls made through
// IERBasicApp.
#pragma once

#include <type_traits>

#include "modelserver/frame/event_log_connection.h"
#include "modelserver/roots/model_collection.h"

class CMultimoduleApp : public CComObjectRootEx<CComMultiThreadModel>,
                        public CadastreDispatchImpl<IERMultimoduleApp>,
                        public ISupportErrorInfoImpl<&IID_IERMultimoduleApp> {
 public:
  BEGIN_COM_MAP(CMultimoduleApp)
  COM_INTERFACE_ENTRY(IERMultimoduleApp)
  COM_INTERFACE_ENTRY(IERBasicApp)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  CMultimoduleApp() = default;
  CMultimoduleApp(const CMultimoduleApp&) = delete;
  CMultimoduleApp& operator=(const CMultimoduleApp&) = delete;

  // Takes the use of the event log, then keeps `pApp` (E_INVALIDARG when null; nothing is asked
  // of it). S_OK.
  HRESULT Initialize(IEROnlineApp2* pApp);

  // Each forwards to the getter of the same name of the online application, passing pVal on as
  // it came, and gives S_OK for any success code, or the call's failure code with this class's
  // error information. On an object without application: E_UNEXPECTED, pVal untouched, no error
  // information (the precondition's failure is written to the trace viewer and the event log).
  HRESULT get_Product(IERInstalledProduct** pVal) override;
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT get_ExecutableFile(BSTR* pVal) override;
  HRESULT get_Parameters(BSTR* pVal) override;
  HRESULT get_NewApp(VARIANT_BOOL* pVal) override;
  HRESULT get_Icon(BSTR* pVal) override;
  HRESULT get_Version(BSTR* pVal) override;
  HRESULT get_ProxyClassId(BSTR* pVal) override;
  HRESULT get_Identifier(LONG* pVal) override;
  HRESULT get_Visibility(VARIANT_BOOL* pVal) override;
  HRESULT get_SingleInstance(VARIANT_BOOL* pVal) override;
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override;
  HRESULT get_DefaultInstrumentIdentifier(LONG* pVal) override;

 private:
  template <class T>
  HRESULT Forward(const char* pszGetter, std::type_identity_t<HRESULT (IEROnlineApp2::*)(T*)> getter, T* pVal);

  CComPtr<IEROnlineApp2> m_ptrApp;
  EventLogUse m_eventLogUse;
};
