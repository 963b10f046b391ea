// CInstalledProductCollection: the root of the product side of the model, the class clients
// create (Lumetra.Cadastre.InstalledProductCollection).
//
// One instance per server process, embedded in its singleton class object, whose construction
// runs the load (FinalConstruct) on the main thread before the class object is resumed: one
// CInstalledProduct per child node of the store's product entry, in the store's order, and the
// utility, integrated and multimodule applications, instruments and installed modules of all
// products merged into five collections (the first of equal names wins). Afterwards the product
// list and the merged collections are read-only and clients on any thread read them without a
// lock.
//
// The queries (IERInstalledProductQuery, 2 and 3) find products by name, modules by identifier
// (and EEPROM image), hand out the merged collections, and build for one module the online
// applications or instruments of its product that it can serve. Their errors name the class
// InstalledProductCollection and the interface IERInstalledProductCollection.
#pragma once

#include "modelserver/apps/app_collections.h"
#include "modelserver/instruments/instrument_collection.h"
#include "modelserver/modules/installed_module_collection.h"
#include "modelserver/roots/model_collection.h"
#include "platform/knobstore/knobstore.h"

class CInstalledProductCollection
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CModelCollection<CInstalledProductCollection, IERInstalledProductCollection,
                              IERInstalledProduct>,
      public CadastreDispatchImpl<IERInstalledProductQuery3>,
      public ISupportErrorInfoImpl<&IID_IERInstalledProductCollection, &IID_IERInstalledProductQuery> {
 public:
  BEGIN_COM_MAP(CInstalledProductCollection)
  COM_INTERFACE_ENTRY(IERInstalledProductCollection)
  COM_INTERFACE_ENTRY2(IDispatch, IERInstalledProductCollection)
  COM_INTERFACE_ENTRY(IERInstalledProductQuery)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IERInstalledProductQuery2)
  COM_INTERFACE_ENTRY(IERInstalledProductQuery3)
  END_COM_MAP()

 public:
  CInstalledProductCollection() = default;
  ~CInstalledProductCollection();
  CInstalledProductCollection(const CInstalledProductCollection&) = delete;
  CInstalledProductCollection& operator=(const CInstalledProductCollection&) = delete;

  // The load; S_OK also when products were left out (each logged) or the store's enumerator
  // failed part-way (the products read until then stay, "... Product enumeration failed !" is
  // logged). A failure code (the store's factory cannot be created, E_POINTER for a child that
  // is no node, E_UNEXPECTED when the store raises an error) is the answer of every later
  // creation request.
  HRESULT FinalConstruct();
  void FinalRelease() {}

  // IERInstalledProductQuery
  // S_OK with the first product whose Name equals `bstrProductName` exactly, or with null.
  // E_INVALIDARG for a null out-pointer, then for a null name.
  HRESULT InstalledProductFromName(BSTR bstrProductName, IERInstalledProduct** ppProduct) override;
  // The first product in list order that knows the identifier answers: S_OK with its module,
  // S_FALSE with null when none does. A product's failure ends the search with its code.
  HRESULT InstalledModuleFromID(LONG nModuleID, VARIANT_BOOL bKeep, IERInstalledModule** ppModule) override;
  // A new collection of the online applications of the module's product that it can run (a new
  // empty one when no product knows the identifier). The module is kept by its product.
  HRESULT OnlineAppCollectionFromModuleID(LONG nModuleID, IEROnlineAppCollection** ppColl) override;
  HRESULT get_UtilityAppCollection(IERUtilityAppCollection** pVal) override;
  HRESULT get_IntegratedAppCollection(IERIntegratedAppCollection** pVal) override;
  // E_INVALIDARG for 0 (tested first) or a null out-pointer; else S_OK with null: products have
  // no number.
  HRESULT InstalledProductFromID(LONG nProductID, IERInstalledProduct** ppProduct) override;
  HRESULT get_InstalledModuleCollection(IERInstalledModuleCollection** pVal) override;
  // IERInstalledProductQuery2
  HRESULT InstrumentCollectionFromModuleID(LONG nModuleID, IERInstrumentCollection** ppColl) override;
  HRESULT get_InstrumentCollection(IERInstrumentCollection** pVal) override;
  HRESULT get_MultimoduleAppCollection(IERMultimoduleAppCollection** pVal) override;
  // IERInstalledProductQuery3. Identifiers up to 16384, or no array reference at all, take the
  // plain look-up; others ask each product's look-up by image. E_POINTER for a null ppModule.
  HRESULT InstrumentCollFromModuleID(LONG nModuleID, SAFEARRAY** pBuffer, IERInstrumentCollection** ppColl) override;
  HRESULT InstalledModuleFromID2(LONG nModuleID, SAFEARRAY** pBuffer, VARIANT_BOOL bKeep,
                                 IERInstalledModule** ppModule) override;
  HRESULT OnlineAppCollectionFromModuleID2(LONG nModuleID, SAFEARRAY** pBuffer,
                                           IEROnlineAppCollection** ppColl) override;

  // The instruments of the product of `pModule` (may be null: a new empty collection) that the
  // module can serve, into *ppColl. Under a method frame of its own.
  virtual HRESULT InstrumentCollectionFromModule(IERInstalledModule* pModule, IERInstrumentCollection** ppColl);

 private:
  HRESULT Load();
  // The online applications of the product of `pModule` (may be null) that it can run, into
  // *ppColl; raises the ECOMError of a failed check.
  void OnlineAppCollectionFromModule(IERInstalledModule* pModule, IEROnlineAppCollection** ppColl);

  CComPtr<INodeFactory> m_pNodeFactory;
  CComPtr<IConfigNode> m_pProductNode;
  CComPtr<CModelObject<CUtilityAppCollection>> m_pUtilityAppColl;
  CComPtr<CModelObject<CIntegratedAppCollection>> m_pIntegratedAppColl;
  CComPtr<CModelObject<CInstalledModuleCollection>> m_pInstalledModuleColl;
  CComPtr<CModelObject<CInstrumentCollection>> m_pInstrumentCollection;
  CComPtr<CModelObject<CMultimoduleAppCollection>> m_pMultimoduleAppColl;
};
