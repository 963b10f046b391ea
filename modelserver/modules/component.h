// CComponent: one named capability that a description file lists for a module, an instrument,
// an online application or a module requirement (the text of one Component element).
//
// Made by its CComponentCollection with CreateModelObject and initialised once on the loading
// thread; read-only afterwards, so any thread may read Name without a lock. It holds one use of
// the event log from its Initialize until it is destroyed. Errors name the class Component and
// the interface IERComponent.
#pragma once

#include "modelserver/frame/event_log_connection.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/roots/model_collection.h"

class CComponent : public CComObjectRootEx<CComMultiThreadModel>,
                   public CadastreDispatchImpl<IERComponent>,
                   public ISupportErrorInfoImpl<&IID_IERComponent> {
 public:
  BEGIN_COM_MAP(CComponent)
  COM_INTERFACE_ENTRY(IERComponent)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  // Takes the use of the event log, then stores the text of `pNode` (the empty text when its
  // first child is no text) as the name, exactly as written. E_INVALIDARG for a null node; the
  // reader's failure with its code.
  HRESULT Initialize(CXmlAccess& theXml, IXMLDOMNode* pNode);

  // IERComponent: a new copy of the name (null before Initialize); E_INVALIDARG for null pVal.
  HRESULT get_Name(BSTR* pVal) override;

 private:
  CComBSTR m_bstrName;
  EventLogUse m_eventLogUse;
};
