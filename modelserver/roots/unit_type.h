// CUnitType: one kind of hardware unit (name, type text, identifier, number of slots, hot-swap
// support), read from the unit-type description file that its store node names.
//
// Made by the unit-type root only (CreateModelObject), initialised once on the main thread
// before clients can reach it, read-only afterwards: the getters take no lock. Errors name the
// class UnitType and the interface IERUnitType.
#pragma once

#include "modelserver/frame/xmlaccess.h"
#include "modelserver/roots/model_collection.h"
#include "platform/knobstore/knobstore.h"

class CUnitType : public CComObjectRootEx<CComMultiThreadModel>,
                  public CadastreDispatchImpl<IERUnitType>,
                  public ISupportErrorInfoImpl<&IID_IERUnitType> {
 public:
  BEGIN_COM_MAP(CUnitType)
  COM_INTERFACE_ENTRY(IERUnitType)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  CUnitType() = default;
  ~CUnitType();
  CUnitType(const CUnitType&) = delete;
  CUnitType& operator=(const CUnitType&) = delete;

  // Reads the node's pair "UnitTypeData", loads that file and takes from its first UnitType
  // element the children Name, Type (texts, empty when missing), Identifier, NumberOfSlot
  // (decimal, 0 when missing) and HotSwapType ("noHS" gives noHS, anything else supportHS).
  // E_INVALIDARG for a null node, E_FAIL when it gives no pairs, the reader's failure for a
  // file that does not load, E_POINTER without a UnitType element, E_UNEXPECTED when the store
  // raises an error.
  HRESULT Initialize(IConfigNode* pNode);

  HRESULT get_Name(BSTR* pVal) override;
  HRESULT get_HotSwapType(EUnitHotSwapType* pVal) override;
  HRESULT get_Identifier(LONG* pVal) override;
  HRESULT get_NumberOfSlot(LONG* pVal) override;
  HRESULT get_Type(BSTR* pVal) override;

 private:
  EUnitHotSwapType m_eHotSwapType = supportHS;
  CComBSTR m_bstrName;
  LONG m_lIdentifier = 0;
  LONG m_lNumberOfSlot = 0;
  CComBSTR m_bstrType;
  CComPtr<IXMLDOMNode> m_pXmlUnitTypeNode;
  CXmlAccess m_theXml;
  EventLogUse m_eventLogUse;
};
