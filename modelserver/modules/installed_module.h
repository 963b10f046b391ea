// CInstalledModule: one module type that an installed product supports, read from one Module
// element of the product's module description file.
//
// Lifetime: made by the product's CInstalledModuleCollection with CreateModelObject, which
// calls Initialize once on the loading thread and keeps the module only when it succeeds (a
// refused module is destroyed at once and gives back everything it took). A kept module holds
// its product and its component collection, and the product holds it through its collections,
// so it lives until the process ends. One object is shared by the product's collection, the
// root's merged collection, the product's kept-module cache and every client.
//
// Threading: after Initialize every member is fixed except the long and short names, which
// put_LongName and put_ShortName replace at any time from any thread. Both names are read and
// replaced under the module's own name lock, so a reader never sees a freed text; every other
// getter reads without a lock.
//
// Errors name the class InstalledModule and the interface IERInstalledModule, or
// IERInstalledModule2 for the members that version 2 added.
#pragma once

#include <mutex>
#include <string>

#include "modelserver/frame/event_log_connection.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/modules/component_collection.h"
#include "modelserver/roots/model_collection.h"

// Writes a problem of a module description file to the event log: "Code=<code in lower-case
// hexadecimal>l for XML file <label> : <message>" as one entry; when label and message have 1000
// characters or more together, the label and the message as two entries without the code.
// Never throws.
void LogXmlError(HRESULT hrCode, const std::string& strLabel, const std::string& strMessage) noexcept;

class CInstalledModule : public CComObjectRootEx<CComMultiThreadModel>,
                         public CadastreDispatchImpl<IERInstalledModule3>,
                         public CadastreDispatchImpl<IERInstalledModulePhysicalModel>,
                         public CadastreDispatchImpl<IERInstalledModuleHardwareAccess2>,
                         public ISupportErrorInfoImpl<&IID_IERInstalledModule, &IID_IERInstalledModulePhysicalModel,
                                                      &IID_IERInstalledModuleHardwareAccess> {
 public:
  BEGIN_COM_MAP(CInstalledModule)
  COM_INTERFACE_ENTRY(IERInstalledModule3)
  COM_INTERFACE_ENTRY(IERInstalledModule2)
  COM_INTERFACE_ENTRY(IERInstalledModule)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY2(IDispatch, IERInstalledModule3)
  COM_INTERFACE_ENTRY(IERInstalledModuleHardwareAccess)
  COM_INTERFACE_ENTRY(IERInstalledModulePhysicalModel)
  COM_INTERFACE_ENTRY(IERInstalledModuleHardwareAccess2)
  END_COM_MAP()

 public:
  CInstalledModule() = default;
  ~CInstalledModule();
  CInstalledModule(const CInstalledModule&) = delete;
  CInstalledModule& operator=(const CInstalledModule&) = delete;

  // Takes the module's use of the event log, then reads the Module element `pModuleNode` of the
  // document `theXml` holds: names, command line, help text (the product's help folder in
  // front), default online application, physical model (pictures with the product's resource
  // folder in front, slots), hardware-access information, hot-swap kind and components.
  // E_INVALIDARG for an identifier of 0, a null product or a null element; a failing search or
  // read gives its code. A missing element is never a failure (empty text, 0, false); a missing
  // NameLong or NameShort is logged through LogXmlError. S_OK, or S_FALSE when there is no
  // NameShort. A component list that fails is logged and kept as far as it was read.
  HRESULT Initialize(LONG nModuleID, IERInstalledProduct* pProduct, CXmlAccess& theXml,
                     IXMLDOMNode* pModuleNode);

  // IERInstalledModule
  HRESULT get_Identifier(LONG* pVal) override;
  HRESULT get_Product(IERInstalledProduct** pVal) override;
  HRESULT get_LongName(BSTR* pVal) override;
  HRESULT get_ShortName(BSTR* pVal) override;
  // The module's own collection, the same object on every call; E_POINTER without one.
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override;
  HRESULT get_CmdLineUrl(BSTR* pVal) override;
  HRESULT get_HelpUrl(BSTR* pVal) override;
  // IERInstalledModule2
  HRESULT get_DefaultOnlineAppIdentifier(LONG* pVal) override;
  HRESULT get_Simulable(VARIANT_BOOL* pVal) override;
  HRESULT get_DefaultOnlineAppName(BSTR* pVal) override;
  HRESULT get_InstrumentRemoteServer(LONG* pVal) override;
  // IERInstalledModule3: replace a name with a copy of `newVal` up to its first NUL (null
  // stays null). The copy is made before the old name is let go, so a copy that runs out of
  // memory keeps the old name and gives E_UNEXPECTED. S_OK otherwise.
  HRESULT put_LongName(BSTR newVal) override;
  HRESULT put_ShortName(BSTR newVal) override;
  // IERInstalledModulePhysicalModel
  HRESULT get_HorizontalImage(BSTR* pVal) override;
  HRESULT get_VerticalImage(BSTR* pVal) override;
  HRESULT get_NumberOfSlot(LONG* pVal) override;
  HRESULT get_ConnectorSlot(LONG* pVal) override;
  // IERInstalledModuleHardwareAccess(2). Url answers the long name.
  HRESULT get_Url(BSTR* pVal) override;
  HRESULT get_ClassId(BSTR* pVal) override;
  HRESULT get_SimulatorClassId(BSTR* pVal) override;
  HRESULT get_EchoTest(VARIANT_BOOL* pVal) override;
  HRESULT get_HotSwapType(EHotSwapType* pVal) override;
  HRESULT get_NeedsHa2(VARIANT_BOOL* pVal) override;
  HRESULT get_Lazer2a3a(VARIANT_BOOL* pVal) override;

 private:
  HRESULT NameGetter(const char* pszGetter, const CComBSTR& bstrName, BSTR* pVal);
  HRESULT NamePutter(const char* pszPutter, CComBSTR& bstrName, BSTR newVal);
  void ReadModuleElement(CXmlAccess& theXml, IXMLDOMNode* pModuleNode, const std::string& strLabel,
                         BSTR bstrResourcePath, BSTR bstrHelpPath, bool& bHasShortName);

  CComPtr<CModelObject<CComponentCollection>> m_pComponentColl;
  CComPtr<IERInstalledProduct> m_pProduct;
  LONG m_nModuleID = 0;
  LONG m_nNumberOfSlot = 0;
  LONG m_nConnectorSlot = 0;
  CComBSTR m_bstrLongName;   // under m_nameLock
  CComBSTR m_bstrShortName;  // under m_nameLock
  CComBSTR m_bstrCmdLineUrl;
  CComBSTR m_bstrHelpUrl;
  CComBSTR m_bstrHorizontalImage;
  CComBSTR m_bstrVerticalImage;
  CComBSTR m_bstrClassId;
  CComBSTR m_bstrSimulatorClassId;
  bool m_bEchoTest = false;
  LONG m_nDefaultOnlineAppIdentifier = 0;
  CComBSTR m_bstrDefaultOnlineAppName;
  bool m_bNeedsHa2 = false;
  EHotSwapType m_eHotSwapType = moduleHS;
  bool m_bSimulable = false;
  LONG m_nInstrumentRemoteServer = 0;
  bool m_bLazer2a3a = true;

  std::mutex m_nameLock;
  EventLogUse m_eventLogUse;
};
