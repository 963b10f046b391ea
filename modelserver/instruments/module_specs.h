// CModuleSpecs and CModuleSpecsCollection: which modules an integrated application, or one of
// its configurations, needs: a name, the least and greatest number of such modules, a step, and
// the component names such a module carries. The server stores the values as the description
// file gives them and applies no rule to them (a negative number, or a least number above the
// greatest, is handed out as read).
//
// Lifetime: the owner (an integrated application or a configuration) makes the collection with
// CreateModelObject, keeps one reference and calls Initialize once on the loading thread; the
// collection makes one CModuleSpecs per ModuleSpec element. Both are read-only afterwards, so
// any thread reads them without a lock. Each holds one use of the event log from the start of
// its Initialize until it is destroyed. Neither holds the server's lock.
//
// Errors name the class ModuleSpecs with IERModuleSpecs, and ModuleSpecsCollection with
// IERModuleSpecsCollection.
#pragma once

#include "modelserver/frame/event_log_connection.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/modules/component_collection.h"
#include "modelserver/roots/model_collection.h"

class CModuleSpecs : public CComObjectRootEx<CComMultiThreadModel>,
                     public CadastreDispatchImpl<IERModuleSpecs>,
                     public ISupportErrorInfoImpl<&IID_IERModuleSpecs> {
 public:
  BEGIN_COM_MAP(CModuleSpecs)
  COM_INTERFACE_ENTRY(IERModuleSpecs)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  CModuleSpecs() = default;
  ~CModuleSpecs();
  CModuleSpecs(const CModuleSpecs&) = delete;
  CModuleSpecs& operator=(const CModuleSpecs&) = delete;

  // Takes the use of the event log, then reads the ModuleSpec element `pAppNode` of `theXml`:
  // the first direct children Name (text), NbrOfModuleMin, NbrOfModuleMax and ModuleStep
  // (decimal, TextToLong), each the empty text or 0 when absent, and the components of its
  // first Components child. E_INVALIDARG for a null element; a failing search or read gives its
  // code; E_OUTOFMEMORY when the component collection cannot be made. A component list that
  // fails is logged ("CModuleSpecs::Initialize(), CDR: Component collection initialization
  // failed !") and kept as far as it was read. Called once, before clients see the object.
  HRESULT Initialize(CXmlAccess& theXml, IXMLDOMNode* pAppNode);

  // IERModuleSpecs: E_INVALIDARG for a null pVal; a new copy of the name; the stored numbers;
  // the one component collection (E_POINTER without one).
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT get_NumberOfModuleMin(LONG* pVal) override;
  HRESULT get_NumberOfModuleMax(LONG* pVal) override;
  HRESULT get_NumberOfModuleStep(LONG* pVal) override;
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override;

 private:
  CComPtr<CModelObject<CComponentCollection>> m_pComponentColl;
  LONG m_nNumberOfModuleMin = 0;
  LONG m_nNumberOfModuleMax = 0;
  LONG m_nNumberOfModuleStep = 0;
  CComBSTR m_bstrName;
  EventLogUse m_eventLogUse;
};

class CModuleSpecsCollection
    : public CModelCollectionObject<CModuleSpecsCollection, IERModuleSpecsCollection, IERModuleSpecs> {
 public:
  // Takes the use of the event log, then reads every ModuleSpec child of the first ModuleSpecs
  // child of `pAppNode` (an IntegratedApp or a Configuration element), in document order; equal
  // names are all kept. A requirement whose Initialize fails is left out without an entry of
  // its own (its check has written its exception log). S_OK, also without ModuleSpecs;
  // E_INVALIDARG for a null element; a failing search or query gives its code and
  // E_OUTOFMEMORY a requirement that cannot be made, keeping what was appended before.
  HRESULT Initialize(CXmlAccess& theXml, IXMLDOMNode* pAppNode);
};
