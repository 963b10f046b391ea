/*
 * Puts every property call through one template, Forward, which runs the wrapped application's
 * getter inside an error frame. Initialize stores that application in m_ptrApp and the getters
 * read it at each call, so Initialize has to succeed before any of them. Who gives a frame the
 * identity under which it reports an error, and the method name handed to it also goes into the
 * message texts.
 */
#include "modelserver/apps/multimodule_app.h"

#include <string>

#include "modelserver/frame/checks.h"
#include "modelserver/frame/method_frame.h"

namespace {

LumetraError::MethodIdentity Who(const char* pszMethod) {
  return {"CMultimoduleApp", pszMethod, &CLSID_MultimoduleApp, &IID_IERMultimoduleApp};
}

}  // namespace

HRESULT CMultimoduleApp::Initialize(IEROnlineApp2* pApp) {
  return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    // The check stands before the assignment, so a refused call leaves m_ptrApp as it was. The
    // assignment adds the reference that keeps the application alive.
    CHECK_CONDITION(pApp != NULL, E_INVALIDARG);
    m_ptrApp = pApp;
    return S_OK;
  });
}

// T is deduced from pVal alone, because std::type_identity_t keeps the getter out of deduction. A
// getter inherited from a base interface has that base in its pointer type; it can then still
// convert to a member of IEROnlineApp2 where deduction would fail.
template <class T>
HRESULT CMultimoduleApp::Forward(const char* pszGetter,
                                 std::type_identity_t<HRESULT (IEROnlineApp2::*)(T*)> getter, T* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    if (!m_ptrApp) {
      const std::string strMessage =
          std::string("CMultimoduleApp::") + pszGetter + ": The application must be correctly initialized first";
      // Control must not come back from here, since the call below goes through m_ptrApp.
      LumetraError::RaisePreconditionFailure(strMessage.c_str(), "m_ptrApp != NULL", __FILE__, __LINE__);
    }
    const std::string strCall = std::string("m_ptrApp->") + pszGetter + "(pVal)";
    // A failure code has to leave through CheckResult, as the return below gives S_OK whatever the
    // getter gave.
    LumetraError::CheckResult((m_ptrApp.p->*getter)(pVal), strCall.c_str(), __FILE__, __LINE__);
    return S_OK;
  });
}

HRESULT CMultimoduleApp::get_Product(IERInstalledProduct** pVal) {
  return Forward("get_Product", &IEROnlineApp2::get_Product, pVal);
}
HRESULT CMultimoduleApp::get_Name(BSTR* pVal) { return Forward("get_Name", &IEROnlineApp2::get_Name, pVal); }
HRESULT CMultimoduleApp::get_ExecutableFile(BSTR* pVal) {
  return Forward("get_ExecutableFile", &IEROnlineApp2::get_ExecutableFile, pVal);
}
HRESULT CMultimoduleApp::get_Parameters(BSTR* pVal) {
  return Forward("get_Parameters", &IEROnlineApp2::get_Parameters, pVal);
}
HRESULT CMultimoduleApp::get_NewApp(VARIANT_BOOL* pVal) {
  return Forward("get_NewApp", &IEROnlineApp2::get_NewApp, pVal);
}
HRESULT CMultimoduleApp::get_Icon(BSTR* pVal) { return Forward("get_Icon", &IEROnlineApp2::get_Icon, pVal); }
HRESULT CMultimoduleApp::get_Version(BSTR* pVal) {
  return Forward("get_Version", &IEROnlineApp2::get_Version, pVal);
}
HRESULT CMultimoduleApp::get_ProxyClassId(BSTR* pVal) {
  return Forward("get_ProxyClassId", &IEROnlineApp2::get_ProxyClassId, pVal);
}
HRESULT CMultimoduleApp::get_Identifier(LONG* pVal) {
  return Forward("get_Identifier", &IEROnlineApp2::get_Identifier, pVal);
}
HRESULT CMultimoduleApp::get_Visibility(VARIANT_BOOL* pVal) {
  return Forward("get_Visibility", &IEROnlineApp2::get_Visibility, pVal);
}
HRESULT CMultimoduleApp::get_SingleInstance(VARIANT_BOOL* pVal) {
  return Forward("get_SingleInstance", &IEROnlineApp2::get_SingleInstance, pVal);
}
HRESULT CMultimoduleApp::get_ComponentCollection(IERComponentCollection** pVal) {
  return Forward("get_ComponentCollection", &IEROnlineApp2::get_ComponentCollection, pVal);
}
HRESULT CMultimoduleApp::get_DefaultInstrumentIdentifier(LONG* pVal) {
  return Forward("get_DefaultInstrumentIdentifier", &IEROnlineApp2::get_DefaultInstrumentIdentifier, pVal);
}
