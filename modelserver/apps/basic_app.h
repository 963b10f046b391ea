// CBasicApp: what every application read from a product description file has (online, offline,
// utility and integrated applications): the eleven properties of IERBasicApp, the reading of
// the common children of its element and the getters' frame.
//
//   class COnlineApp : public CBasicApp<COnlineApp, IEROnlineApp2, IEROnlineApp> { ... };
//
// Derived names its class (kClassName, "COnlineApp") and its CLSID (kClsid); ErrorItf is the
// interface its error information names and the only one its ISupportErrorInfo answers S_OK
// for. Derived keeps its own COM map.
//
// Lifetime: made by its collection with CreateModelObject (no class object, no server lock),
// initialised once on the loading thread before any client can reach it, read-only afterwards,
// so the getters run on any thread without a lock. It holds its product and one use of the event
// log (from the first step of Initialize) until it is destroyed.
#pragma once

#include <new>
#include <string>

#include "modelserver/frame/checks.h"
#include "modelserver/frame/method_frame.h"
#include "modelserver/frame/text_conversions.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/instruments/element_reader.h"
#include "modelserver/roots/model_collection.h"
#include "modelserver/roots/model_texts.h"

template <class Derived, class DefaultItf, class ErrorItf>
class CBasicApp : public CComObjectRootEx<CComMultiThreadModel>,
                  public CadastreDispatchImpl<DefaultItf>,
                  public ISupportErrorInfoImpl<&InterfaceTraits<ErrorItf>::iid> {
 public:
  CBasicApp() = default;
  CBasicApp(const CBasicApp&) = delete;
  CBasicApp& operator=(const CBasicApp&) = delete;

  // IERBasicApp. Each checks its out-pointer (E_INVALIDARG); Product then its product
  // (E_POINTER). Texts are new copies (null before Initialize read them), flags VARIANT_TRUE or
  // VARIANT_FALSE.
  HRESULT get_Product(IERInstalledProduct** pVal) override {
    return Frame("get_Product", pVal, [&] {
      CHECK_CONDITION(m_pProduct != NULL, E_POINTER);
      *pVal = CComPtr<IERInstalledProduct>(m_pProduct).Detach();
    });
  }
  HRESULT get_Name(BSTR* pVal) override { return TextGetter("get_Name", m_bstrName, pVal); }
  HRESULT get_ExecutableFile(BSTR* pVal) override {
    return TextGetter("get_ExecutableFile", m_bstrExecutableFile, pVal);
  }
  HRESULT get_Parameters(BSTR* pVal) override { return TextGetter("get_Parameters", m_bstrParameters, pVal); }
  HRESULT get_NewApp(VARIANT_BOOL* pVal) override { return FlagGetter("get_NewApp", m_bNewApp, pVal); }
  HRESULT get_Icon(BSTR* pVal) override { return TextGetter("get_Icon", m_bstrIcon, pVal); }
  HRESULT get_Version(BSTR* pVal) override { return TextGetter("get_Version", m_bstrVersion, pVal); }
  HRESULT get_ProxyClassId(BSTR* pVal) override {
    return TextGetter("get_ProxyClassId", m_bstrProxyClassId, pVal);
  }
  // Always 0: no element sets it.
  HRESULT get_Identifier(LONG* pVal) override { return NumberGetter("get_Identifier", m_lIdentifier, pVal); }
  HRESULT get_Visibility(VARIANT_BOOL* pVal) override {
    return FlagGetter("get_Visibility", m_bVisibility, pVal);
  }
  HRESULT get_SingleInstance(VARIANT_BOOL* pVal) override {
    return FlagGetter("get_SingleInstance", m_bSingleInstance, pVal);
  }

 protected:
  static LumetraError::MethodIdentity Who(const char* pszMethod) {
    return {Derived::kClassName, pszMethod, &Derived::kClsid, &InterfaceTraits<ErrorItf>::iid};
  }

  // A getter's frame: checks pVal, then runs `write` (which may raise a check).
  template <class T, class Write>
  HRESULT Frame(const char* pszGetter, T* pVal, Write write) {
    return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
      CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
      write();
      return S_OK;
    });
  }
  HRESULT TextGetter(const char* pszGetter, const CComBSTR& bstr, BSTR* pVal) {
    return Frame(pszGetter, pVal, [&] { norrik::model::CopyText(bstr, pVal); });
  }
  HRESULT FlagGetter(const char* pszGetter, bool bFlag, VARIANT_BOOL* pVal) {
    return Frame(pszGetter, pVal, [&] { *pVal = bFlag ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT NumberGetter(const char* pszGetter, LONG lValue, LONG* pVal) {
    return Frame(pszGetter, pVal, [&] { *pVal = lValue; });
  }

  // The Initialize of every kind, under its frame: takes the use of the event log, checks the
  // element and then the product (E_INVALIDARG), keeps the product, reads its LocalPath and
  // ResourcePath once, then the children Name, ExecutableFile (LocalPath in front), Parameters,
  // Icon (ResourcePath in front), NewApp, ProxyCLSID and Version, then what `afterVersion` reads,
  // then Visible and Single, then what `afterSingle` reads. A failed step ends it with its code,
  // keeping what was stored before.
  template <class AfterVersion, class AfterSingle>
  HRESULT ReadApplication(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode,
                          AfterVersion afterVersion, AfterSingle afterSingle) {
    return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                            [&]() -> HRESULT {
      CHECK_CONDITION(pAppNode != NULL, E_INVALIDARG);
      CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
      m_pProduct = pProduct;
      // Their results are not looked at: a folder the product cannot give stays empty.
      CComBSTR bstrLocalPath, bstrResourcePath;
      pProduct->get_LocalPath(&bstrLocalPath);
      pProduct->get_ResourcePath(&bstrResourcePath);
      const norrik::model::CElementReader read(theXml, pAppNode, "pAppNode", "pSubAppNode", __FILE__, __LINE__);
      m_bstrName = read.Text("Name");
      m_bstrExecutableFile = norrik::model::JoinedText(bstrLocalPath, read.Text("ExecutableFile"));
      m_bstrParameters = read.Text("Parameters");
      m_bstrIcon = norrik::model::JoinedText(bstrResourcePath, read.Text("Icon"));
      m_bNewApp = IsTrueText(read.Text("NewApp"));
      m_bstrProxyClassId = read.Text("ProxyCLSID");
      m_bstrVersion = read.Text("Version");
      afterVersion(read);
      m_bVisibility = IsTrueText(read.Text("Visible"));
      m_bSingleInstance = IsTrueText(read.Text("Single"));
      afterSingle(read);
      return S_OK;
    });
  }

  CComPtr<IERInstalledProduct> m_pProduct;
  CComBSTR m_bstrIcon;
  CComBSTR m_bstrVersion;
  CComBSTR m_bstrProxyClassId;
  CComBSTR m_bstrName;
  CComBSTR m_bstrExecutableFile;
  CComBSTR m_bstrParameters;
  LONG m_lIdentifier = 0;
  bool m_bNewApp = false;
  bool m_bVisibility = true;
  bool m_bSingleInstance = false;
  EventLogUse m_eventLogUse;
};
