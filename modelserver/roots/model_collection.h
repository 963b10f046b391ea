// The pattern of every list the model hands to clients: an ordered list of counted item
// references behind a dual collection interface with Count, Item (one-based) and _NewEnum.
//
//   class CInstrumentCollection
//       : public CComObjectRootEx<CComMultiThreadModel>,
//         public CModelCollection<CInstrumentCollection, IERInstrumentCollection, IERInstrument>,
//         public ISupportErrorInfoImpl<&IID_IERInstrumentCollection> { ... COM map ... };
//
// The creator fills a collection once (Append, the class's Initialize or AppendCollection) on
// one thread before any client can reach it; afterwards the list is only read, by any number of
// threads at once, without a lock. Count, Item and _NewEnum throw nothing, write no log and set
// no error information.
//
// An enumerator holds a reference to its collection and one server lock (CServerLock) until it
// and its clones are gone, so a client holding only an enumerator keeps the server running.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "modelserver/cadastre/cadastre_typelib.h"
#include "modelserver/frame/checks.h"
#include "modelserver/frame/method_frame.h"
#include "modelserver/frame/event_log_connection.h"
#include "modelserver/roots/model_texts.h"
#include "modelserver/roots/server_lock.h"
#include "platform/com/atlcom.h"
#include "platform/com/enumvariant.h"
#include "platform/com/oleauto.h"

// Model objects are created by the server alone, with a plain new and no server lock.
template <class T>
using CModelObject = CComObjectNoLock<T>;

// Makes a model object of class T with one reference held by the returned pointer (null when
// memory runs out; the allocation handler's exception passes on).
template <class T>
CComPtr<CModelObject<T>> CreateModelObject() {
  CModelObject<T>* p = nullptr;
  CModelObject<T>::CreateInstance(&p);
  return CComPtr<CModelObject<T>>(p);
}

namespace norrik::model {

// The owner of an enumerator and its clones: the collection's reference and the server lock.
class CEnumOwner : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
 public:
  BEGIN_COM_MAP(CEnumOwner)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()

 public:
  CComPtr<IUnknown> m_pCollection;
  CServerLock m_serverLock;
};

// A new enumerator over `items` (each as its IDispatch, VT_DISPATCH; an item without IDispatch
// as its IUnknown, VT_UNKNOWN) that keeps `pCollection` alive. *ppEnum is set to null first.
template <class Item>
HRESULT NewEnumerator(std::span<const CComPtr<Item>> items, IUnknown* pCollection, IUnknown** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  std::vector<VARIANT> elements(items.size());
  HRESULT hr = S_OK;
  std::size_t filled = 0;
  for (; filled < items.size() && SUCCEEDED(hr); ++filled) {
    VARIANT& v = elements[filled];
    VariantInit(&v);
    IDispatch* pDisp = nullptr;
    if (SUCCEEDED(items[filled]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDisp)))) {
      v.vt = VT_DISPATCH;
      v.pdispVal = pDisp;
    } else {
      IUnknown* pUnk = nullptr;
      hr = items[filled]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk));
      v.vt = SUCCEEDED(hr) ? VT_UNKNOWN : VT_EMPTY;
      v.punkVal = pUnk;
    }
  }
  CComPtr<CModelObject<CEnumOwner>> pOwner;
  if (SUCCEEDED(hr)) {
    pOwner = CreateModelObject<CEnumOwner>();
    if (!pOwner) hr = E_OUTOFMEMORY;
  }
  IEnumVARIANT* pEnum = nullptr;
  if (SUCCEEDED(hr)) {
    pOwner->m_pCollection = pCollection;
    hr = norrik::CreateEnumVariant(std::span<const VARIANT>(elements.data(), filled), pOwner, &pEnum);
  }
  for (std::size_t i = 0; i < filled; ++i) VariantClear(&elements[i]);
  if (FAILED(hr)) return hr;
  *ppEnum = pEnum;
  return S_OK;
}

// Whether two names are the same for a merge: both absent (null), or both present with the same
// length and code units. An absent name never equals a present one, not even an empty one.
inline bool SameText(BSTR a, BSTR b) {
  if (!a || !b) return !a && !b;
  return TextOf(a) == TextOf(b);
}

// A set of names compared as SameText compares them: a null name is held apart from the empty
// one.
class NameIndex {
 public:
  void Add(BSTR bstrName) {
    if (bstrName) m_names.emplace(TextOf(bstrName));
    else m_bNull = true;
  }
  bool Holds(BSTR bstrName) const { return bstrName ? m_names.contains(TextOf(bstrName)) : m_bNull; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
  };
  std::unordered_set<std::u16string, TextHash, std::equal_to<>> m_names;
  bool m_bNull = false;
};

// The condition texts of one class's AppendCollection, as its checks report them.
struct AppendTexts {
  const char* pszOtherNotNull;  // "pModuleColl != NULL"
  const char* pszCount;         // "pModuleColl->get_Count( &nbCollMod )"
  const char* pszItem;          // "pModuleColl->get_Item( (nIndex + 1), &pModule )"
  const char* pszItemNotNull;   // "pModule != NULL"
  const char* pszName;          // the name read of an item, "pModule->get_LongName( &bstrName )"
};

}  // namespace norrik::model

template <class Derived, class CollItf, class ItemItf>
class CModelCollection : public CadastreDispatchImpl<CollItf> {
 public:
  using Item = ItemItf;

  HRESULT get_Count(LONG* pnCount) override {
    if (!pnCount) return E_POINTER;
    *pnCount = static_cast<LONG>(m_items.size());
    return S_OK;
  }
  // One-based; any index of 1 or less gives the first item, past the end E_FAIL with *ppItem
  // untouched.
  HRESULT get_Item(LONG nItem, ItemItf** ppItem) override {
    if (!ppItem) return E_POINTER;
    if (m_items.empty()) return E_FAIL;
    const std::size_t index = nItem <= 1 ? 0 : static_cast<std::size_t>(nItem) - 1;
    if (index >= m_items.size()) return E_FAIL;
    *ppItem = m_items[index];
    (*ppItem)->AddRef();
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** ppEnum) override {
    return norrik::model::NewEnumerator<ItemItf>(m_items, static_cast<Derived*>(this)->GetUnknown(),
                                                 ppEnum);
  }

  // Appends `pItem` (not null) with a reference added. Only the creator calls it, while filling.
  void Append(ItemItf* pItem) { m_items.emplace_back(pItem); }
  // The items, in insertion order (for the server's own reading).
  std::span<const CComPtr<ItemItf>> Items() const { return m_items; }
  // Takes this collection's use of the event log when one is created without an Initialize
  // (the root's merged collections, the empty answers of the per-module queries).
  void TakeEventLogUse(const char* pszFile, int nLine) { m_eventLogUse.Acquire(pszFile, nLine); }

 protected:
  EventLogUse& CollectionEventLogUse() { return m_eventLogUse; }

 private:
  std::vector<CComPtr<ItemItf>> m_items;
  EventLogUse m_eventLogUse;
};

// The names items are compared by when collections merge.
struct ByName {
  template <class I>
  HRESULT operator()(I* p, BSTR* pbstr) const { return p->get_Name(pbstr); }
};
struct ByLongName {
  template <class I>
  HRESULT operator()(I* p, BSTR* pbstr) const { return p->get_LongName(pbstr); }
};

// A collection class with the usual interface map: its collection interface (also for
// IUnknown), IDispatch and ISupportErrorInfo, which answers S_OK for the collection interface.
template <class Derived, class CollItf, class ItemItf>
class CModelCollectionObject : public CComObjectRootEx<CComMultiThreadModel>,
                               public CModelCollection<Derived, CollItf, ItemItf>,
                               public ISupportErrorInfoImpl<&InterfaceTraits<CollItf>::iid> {
 public:
  BEGIN_COM_MAP(CModelCollectionObject)
  COM_INTERFACE_ENTRY(CollItf)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

// A collection class that merges others into itself by name (AppendCollection) or admits items
// by name while it is filled: CModelCollectionObject with an index of the names it holds.
template <class Derived, class CollItf, class ItemItf>
class CMergedCollectionObject : public CModelCollectionObject<Derived, CollItf, ItemItf> {
 protected:
  // Whether an item held has the name `bstrName` (norrik::model::SameText). Held names are
  // kept in an index, so a test costs one look-up, not one name read per held item: items
  // appended since the last test have their names read (through `nameOf`, into fresh texts)
  // and indexed first; a failed read raises its ECOMError with `pszNameText` and leaves that
  // item out of the index, so that the next test reads it again. Names do not change while a
  // collection is filled, which is when the tests run.
  template <class NameOf>
  bool IsAlreadyInCollection(BSTR bstrName, NameOf nameOf, const char* pszNameText) {
    IndexHeldNames(nameOf, pszNameText);
    return m_pHeld->names.Holds(bstrName);
  }
  // Appends `pItem`, whose name `bstrName` was just read, and indexes that name when the index
  // is up to date (so that the next test does not read it again).
  void AppendNamed(ItemItf* pItem, BSTR bstrName) {
    const bool bInStep = m_pHeld && m_pHeld->nIndexed == this->Items().size();
    this->Append(pItem);
    if (bInStep) {
      m_pHeld->names.Add(bstrName);
      ++m_pHeld->nIndexed;
    }
  }
  // Reads into the name index every item appended since the last call.
  template <class NameOf>
  void IndexHeldNames(NameOf nameOf, const char* pszNameText) {
    if (!m_pHeld) m_pHeld = std::make_unique<HeldNames>();
    for (; m_pHeld->nIndexed < this->Items().size(); ++m_pHeld->nIndexed) {
      CComBSTR bstrHeld;
      LumetraError::CheckResult(nameOf(this->Items()[m_pHeld->nIndexed].p, &bstrHeld), pszNameText, __FILE__,
                                __LINE__);
      m_pHeld->names.Add(bstrHeld);
    }
  }

  // The merge of AppendCollection: reads the other collection's Count, then Item 1 to Count,
  // and appends each item whose name (read by `nameOf`) no held item has and that `keep`
  // accepts. Items appended before a failure stay. Raises the ECOMError of a failed check.
  template <class NameOf, class Keep>
  HRESULT AppendItemsOf(CollItf* pOther, const norrik::model::AppendTexts& texts, NameOf nameOf,
                        Keep keep) {
    if (!pOther) LumetraError::RaiseComError(E_INVALIDARG, texts.pszOtherNotNull, __FILE__, __LINE__);
    LONG nCount = 0;
    LumetraError::CheckResult(pOther->get_Count(&nCount), texts.pszCount, __FILE__, __LINE__);
    for (LONG nIndex = 0; nIndex < nCount; ++nIndex) {
      CComPtr<ItemItf> pItem;
      LumetraError::CheckResult(pOther->get_Item(nIndex + 1, &pItem), texts.pszItem, __FILE__, __LINE__);
      if (!pItem) LumetraError::RaiseComError(E_POINTER, texts.pszItemNotNull, __FILE__, __LINE__);
      CComBSTR bstrName;
      LumetraError::CheckResult(nameOf(pItem.p, &bstrName), texts.pszName, __FILE__, __LINE__);
      if (IsAlreadyInCollection(bstrName, nameOf, texts.pszName)) continue;
      if (!keep(pItem.p)) continue;
      AppendNamed(pItem, bstrName);
    }
    return S_OK;
  }

 private:
  // The names of Items()[0, nIndexed), made by the first name test.
  struct HeldNames {
    norrik::model::NameIndex names;
    std::size_t nIndexed = 0;
  };
  std::unique_ptr<HeldNames> m_pHeld;
};
