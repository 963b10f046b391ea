/*
 * Fills the application objects from their XML elements and serves what each kind adds to the
 * common properties. Each Initialize hands ReadApplication two callbacks, run after the Version
 * and after the Single child, so the shared children are read in one order for every kind. Both
 * run inside ReadApplication's frame, where a failed check ends the reading with its code and
 * keeps the members already stored. The getters only read those members, so Initialize must have
 * finished before another thread can reach the object.
 */
#include "modelserver/apps/applications.h"

namespace {

// Fills a callback slot of ReadApplication for a kind that has no children of its own to read at
// that point.
void ReadNothing(const norrik::model::CElementReader&) {}

}  // namespace

// ---- COnlineApp -------------------------------------------------------------------------------

HRESULT COnlineApp::Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode) {
  return ReadApplication(pProduct, theXml, pAppNode, ReadNothing, [&](const norrik::model::CElementReader& read) {
    m_lDefaultInstrumentIdentifier = norrik::model::LongOfText(read.Text("DefaultInstrumentIdentifier"));
    m_pComponentColl = CreateModelObject<CComponentCollection>();
    CHECK_CONDITION(m_pComponentColl != NULL, E_OUTOFMEMORY);
    // The components read stay whatever the reading gives.
    m_pComponentColl->Initialize(theXml, pAppNode);
  });
}

HRESULT COnlineApp::get_ComponentCollection(IERComponentCollection** pVal) {
  return Frame("get_ComponentCollection", pVal, [&] {
    // Null when Initialize ended before its last step, for example on a failed read of an earlier
    // child.
    CHECK_CONDITION(m_pComponentColl != NULL, E_POINTER);
    // QueryInterface adds a reference for the caller to release; the member keeps its own.
    CHECK_HRESULT(m_pComponentColl->QueryInterface( IID_IERComponentCollection, (void**)pVal ));
  });
}

HRESULT COnlineApp::get_DefaultInstrumentIdentifier(LONG* pVal) {
  return NumberGetter("get_DefaultInstrumentIdentifier", m_lDefaultInstrumentIdentifier, pVal);
}

// ---- COfflineApp ------------------------------------------------------------------------------

HRESULT COfflineApp::Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode) {
  return ReadApplication(pProduct, theXml, pAppNode, ReadNothing, ReadNothing);
}

// ---- CUtilityApp ------------------------------------------------------------------------------

HRESULT CUtilityApp::Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode) {
  // The extra children go in the first slot, so a failure there leaves Visible and Single unread,
  // at their defaults of true and false.
  return ReadApplication(
      pProduct, theXml, pAppNode,
      [&](const norrik::model::CElementReader& read) {
        m_bLumetraOwner = IsTrueText(read.Text("LumetraOwner"));
        // An out-of-range level is not clamped to the nearest bound: 2 stays 2, but 3 and -1 both
        // become 0, the guest level.
        const LONG lLevel = norrik::model::LongOfText(read.Text("ProtectionLevel"));
        // Normalised here, on the loading thread, so that client threads only ever read it.
        m_lProtectionLevel = lLevel >= PROTLEVEL_GUEST && lLevel <= PROTLEVEL_ADMIN ? lLevel : PROTLEVEL_GUEST;
      },
      ReadNothing);
}

HRESULT CUtilityApp::get_LumetraOwner(VARIANT_BOOL* pVal) {
  return FlagGetter("get_LumetraOwner", m_bLumetraOwner, pVal);
}

HRESULT CUtilityApp::get_ProtectionLevel(LONG* pVal) {
  return NumberGetter("get_ProtectionLevel", m_lProtectionLevel, pVal);
}

// ---- CIntegratedApp ---------------------------------------------------------------------------

HRESULT CIntegratedApp::Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode) {
  return ReadApplication(pProduct, theXml, pAppNode, ReadNothing, [&](const norrik::model::CElementReader& read) {
    m_nDefaultInstrumentIdentifier = norrik::model::LongOfText(read.Text("DefaultInstrumentIdentifier"));
    // Each collection keeps what it read, whatever its reading gives.
    m_pModuleSpecsColl = CreateModelObject<CModuleSpecsCollection>();
    // Failing here leaves both collections null, so both getters give E_POINTER, although the
    // default instrument identifier is already stored.
    CHECK_CONDITION(m_pModuleSpecsColl != NULL, E_OUTOFMEMORY);
    // Checking this result would end the reading before the configurations are made and keep the
    // application out of its collection.
    m_pModuleSpecsColl->Initialize(theXml, pAppNode);
    m_pConfigurationColl = CreateModelObject<CConfigurationCollection>();
    // Failing here fails the whole Initialize, though the module requirements stay readable on the
    // object.
    CHECK_CONDITION(m_pConfigurationColl != NULL, E_OUTOFMEMORY);
    m_pConfigurationColl->Initialize(theXml, pAppNode);
  });
}

HRESULT CIntegratedApp::get_ModuleSpecsCollection(IERModuleSpecsCollection** pVal) {
  return Frame("get_ModuleSpecsCollection", pVal, [&] {
    CHECK_CONDITION(m_pModuleSpecsColl != NULL, E_POINTER);
    CHECK_HRESULT(m_pModuleSpecsColl->QueryInterface( IID_IERModuleSpecsCollection, (void**)pVal ));
  });
}

HRESULT CIntegratedApp::get_ConfigurationCollection(IERConfigurationCollection** pVal) {
  return Frame("get_ConfigurationCollection", pVal, [&] {
    CHECK_CONDITION(m_pConfigurationColl != NULL, E_POINTER);
    CHECK_HRESULT(m_pConfigurationColl->QueryInterface( IID_IERConfigurationCollection, (void**)pVal ));
  });
}

HRESULT CIntegratedApp::get_DefaultInstrumentIdentifier(LONG* pVal) {
  return NumberGetter("get_DefaultInstrumentIdentifier", m_nDefaultInstrumentIdentifier, pVal);
}
