// CComponentCollection: the components listed under one element (a Module, an Instrument, an
// OnlineApp or a ModuleSpec), in document order. Items answer IERComponent.
//
// Its owner makes it with CreateModelObject, keeps one reference and calls Initialize once on
// the loading thread before handing it out; read-only afterwards. It holds a use of the event
// log only once Initialize has begun, and gives it back when destroyed.
#pragma once

#include "modelserver/frame/xmlaccess.h"
#include "modelserver/roots/model_collection.h"

class CComponentCollection
    : public CModelCollectionObject<CComponentCollection, IERComponentCollection, IERComponent> {
 public:
  // Reads every Component child of the first Components child of `pParentNode`. A component
  // whose own Initialize fails is logged ("CDR: Component initialization failed !") and left
  // out. S_OK, also without Components; E_INVALIDARG for a null parent; a failing search or
  // query gives its code, keeping the components appended before it.
  HRESULT Initialize(CXmlAccess& theXml, IXMLDOMNode* pParentNode);
};
