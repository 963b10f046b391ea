// CInstrument: one instrument of a product, read from one Instrument element of the product's
// module description file: its name and number, its kind (EInstrumentType), three flags, two
// class identifiers, a version, its command-tree and help files (the product's data and help
// folders in front, joined as they stand) and the component names a module must carry to serve
// it. The server stores the values for its clients; only Name, Identifier, InstrumentType and
// the components are used inside the model.
//
// Lifetime: made by CInstrumentCollection with CreateModelObject, which calls Initialize once
// on the loading thread and keeps the instrument only when it succeeds. A kept instrument holds
// its product and its component collection, and the product holds it through its collection,
// so it lives until the process ends. One object stands in its product's collection, in the
// root's merged collection and in every per-module result that includes it.
//
// Threading: nothing changes after Initialize, so every getter runs on any thread without a
// lock. It holds one use of the event log from the start of Initialize until it is destroyed,
// and none of the server's lock. Errors name the class Instrument and IERInstrument.
#pragma once

#include "modelserver/frame/event_log_connection.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/modules/component_collection.h"
#include "modelserver/roots/model_collection.h"

class CInstrument : public CComObjectRootEx<CComMultiThreadModel>,
                    public CadastreDispatchImpl<IERInstrument>,
                    public ISupportErrorInfoImpl<&IID_IERInstrument> {
 public:
  BEGIN_COM_MAP(CInstrument)
  COM_INTERFACE_ENTRY(IERInstrument)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  CInstrument() = default;
  ~CInstrument();
  CInstrument(const CInstrument&) = delete;
  CInstrument& operator=(const CInstrument&) = delete;

  // Takes the use of the event log, then reads the Instrument element `pInstrumentNode` of
  // `theXml` for `pProduct` (kept with a reference): the first direct child of each name, in
  // the order Name, Identifier (decimal, TextToLong), ClassId, Version, HasRemoteControl,
  // HasMonitor, IsExecWrapper (true only for "TRUE" or "true"), InstrumentType ("MonoModule" or
  // "MultiModule" exactly; anything else is MonoModule), MonitorClassId, CmdTreeFileName (after
  // the product's DataPath) and HelpFileName (after its HelpPath); then its components. A
  // missing child reads as the empty text. E_INVALIDARG for a null product or element;
  // E_OUTOFMEMORY when the component collection cannot be made; a failing search or read gives
  // its code. A component list that fails is logged ("CInstrument::Initialize(), CDR: Component
  // collection initialization failed !") and kept as far as it was read.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pInstrumentNode);

  // IERInstrument: E_INVALIDARG for a null out-pointer; new copies of the texts; the stored
  // numbers; flags as VARIANT_TRUE or VARIANT_FALSE; the one component collection and the
  // product, each E_POINTER when missing.
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT get_Identifier(LONG* pVal) override;
  HRESULT get_Version(BSTR* pVal) override;
  HRESULT get_HasRemoteControl(VARIANT_BOOL* pVal) override;
  HRESULT get_HasMonitor(VARIANT_BOOL* pVal) override;
  HRESULT get_InstrumentType(EInstrumentType* pVal) override;
  HRESULT get_IsExecWrapper(VARIANT_BOOL* pVal) override;
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override;
  HRESULT get_CmdTreeFileName(BSTR* pVal) override;
  HRESULT get_Product(IERInstalledProduct** pVal) override;
  HRESULT get_ClassId(BSTR* pVal) override;
  HRESULT get_MonitorClassId(BSTR* pbstrMonitorClassId) override;
  HRESULT get_HelpFileName(BSTR* pVal) override;

 private:
  HRESULT TextGetter(const char* pszGetter, const char* pszCheck, const CComBSTR& bstrText, BSTR* pVal);
  HRESULT FlagGetter(const char* pszGetter, bool bFlag, VARIANT_BOOL* pVal);

  CComBSTR m_bstrName;
  LONG m_nIdentifier = 0;
  CComBSTR m_bstrVersion;
  bool m_bHasRemoteControl = false;
  bool m_bHasMonitor = false;
  EInstrumentType m_eInstrumentType = mesureMonoModule;
  bool m_bIsExecWrapper = false;
  CComBSTR m_bstrCmdTreeFileName;
  CComBSTR m_bstrHelpFileName;
  CComBSTR m_bstrClassId;
  CComBSTR m_bstrMonitorClassId;
  CComPtr<CModelObject<CComponentCollection>> m_pComponentColl;
  CComPtr<IERInstalledProduct> m_pProduct;
  EventLogUse m_eventLogUse;
};
