// The in-memory configuration store for tests.
#include "platform/knobstore/knobstore_builder.h"

#include "platform/com/atlcom.h"
#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/text.h"

namespace norrik::testing {

// The entries are searched with EqualsNoCase first because the map's own order is case-sensitive,
// so m_nodes[id] alone would make a second entry for another spelling. Node(u"Units") followed by
// Node(u"UNITS") gives one node, kept under the first spelling. The reference stays valid while
// more nodes are added, since std::map does not move its elements.
MemoryNode& MemoryKnobstore::Node(const std::u16string& id) {
  for (auto& [key, node] : m_nodes)
    if (EqualsNoCase(key, id)) return node;
  return m_nodes[id];
}

// Unlike Node, this adds nothing for an unknown identifier, so NodeFromID can look names up
// without changing the map.
const MemoryNode* MemoryKnobstore::Find(std::u16string_view id) const {
  for (const auto& [key, node] : m_nodes)
    if (EqualsNoCase(key, id)) return &node;
  return nullptr;
}

namespace {

// An object that is no node: what a broken store might hand out as a child.
class CNoNode : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
 public:
  BEGIN_COM_MAP(CNoNode)
  COM_INTERFACE_ENTRY(IUnknown)
  END_COM_MAP()
};

// Holds no copy of the pairs: PairValue searches the MemoryNode's own vector at each call, so
// m_pNode must be set right after creation.
class CMemoryPairs : public CComObjectRootEx<CComMultiThreadModel>, public IConfigPairs {
 public:
  BEGIN_COM_MAP(CMemoryPairs)
  COM_INTERFACE_ENTRY(IConfigPairs)
  END_COM_MAP()

 public:
  const MemoryNode* m_pNode = nullptr;
  HRESULT PairValue(VARIANT vName, VARIANT* pvValue) override {
    if (!pvValue) return E_POINTER;
    if (FAILED(m_pNode->pairValueFailure)) {
      // The caller's VARIANT may be uninitialised, so it becomes VT_EMPTY even on the injected
      // failure and can be cleared afterwards.
      VariantInit(pvValue);
      return m_pNode->pairValueFailure;
    }
    return knobstore::AnswerPairValue(m_pNode->pairs, vName, pvValue);
  }
};

// Declared ahead because the wrappers form a circle: CMemoryEnum::Next calls MakeNode, which
// creates a CMemoryNode, whose Children creates a CMemoryEnum.
HRESULT MakeNode(const MemoryNode* pNode, IUnknown** ppUnk);

// The children of one node, with the node's injected failure of Next.
class CMemoryEnum : public CComObjectRootEx<CComMultiThreadModel>, public IEnumVARIANT {
 public:
  BEGIN_COM_MAP(CMemoryEnum)
  COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

 public:
  const MemoryNode* m_pNode = nullptr;
  std::size_t m_nPos = 0;

  // Wraps children one at a time from m_nPos, with a new object for each. With three children and
  // celt 2, the first call gives two and S_OK, the second one and S_FALSE, the third none and
  // S_FALSE. pCeltFetched may be null only for celt 1, where the result code alone tells the
  // count.
  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
    if (!rgVar || (celt != 1 && !pCeltFetched)) return E_POINTER;
    ULONG fetched = 0;
    HRESULT hr = S_OK;
    while (fetched < celt && m_nPos < m_pNode->children.size()) {
      // The default nextFailsAt of -1 matches no position. On a match m_nPos stays where it is, so
      // asking again for this child meets the same failure.
      if (static_cast<int>(m_nPos) == m_pNode->nextFailsAt) {
        hr = m_pNode->nextFailure;
        break;
      }
      VariantInit(&rgVar[fetched]);
      IUnknown* pChild = nullptr;
      hr = MakeNode(&m_pNode->children[m_nPos], &pChild);
      if (FAILED(hr)) break;
      rgVar[fetched].vt = VT_UNKNOWN;
      // The reference obtained from MakeNode passes to the VARIANT, and VariantClear releases it.
      rgVar[fetched].punkVal = pChild;
      ++fetched;
      ++m_nPos;
    }
    if (FAILED(hr)) {
      // A failed call hands out no children, so those already placed in rgVar are released and the
      // count returns to zero.
      for (ULONG i = 0; i < fetched; ++i) VariantClear(&rgVar[i]);
      fetched = 0;
    }
    if (pCeltFetched) *pCeltFetched = fetched;
    if (FAILED(hr)) return hr;
    return fetched == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    const std::size_t left = m_pNode->children.size() - m_nPos;
    // Limiting the step keeps m_nPos at or below children.size(); beyond it, the unsigned
    // subtraction above would wrap around. With one child left, Skip(3) moves by one and answers
    // S_FALSE.
    m_nPos += std::min<std::size_t>(celt, left);
    return celt > left ? S_FALSE : S_OK;
  }
  HRESULT Reset() override {
    m_nPos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    CComObjectNoLock<CMemoryEnum>* p = nullptr;
    HRESULT hr = CComObjectNoLock<CMemoryEnum>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    // The copy reads the same MemoryNode from the current position, after which the two
    // enumerators move independently.
    p->m_pNode = m_pNode;
    p->m_nPos = m_nPos;
    return p->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnum));
  }
};

class CMemoryNode : public CComObjectRootEx<CComMultiThreadModel>, public IConfigNode {
 public:
  BEGIN_COM_MAP(CMemoryNode)
  COM_INTERFACE_ENTRY(IConfigNode)
  END_COM_MAP()

 public:
  const MemoryNode* m_pNode = nullptr;

  HRESULT Children(IUnknown** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (FAILED(m_pNode->childrenFailure)) return m_pNode->childrenFailure;
    CComObjectNoLock<CMemoryEnum>* p = nullptr;
    HRESULT hr = CComObjectNoLock<CMemoryEnum>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->m_pNode = m_pNode;
    return p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppEnum));
  }
  HRESULT Pairs(IConfigPairs** ppPairs) override {
    if (!ppPairs) return E_POINTER;
    *ppPairs = nullptr;
    if (FAILED(m_pNode->pairsFailure)) return m_pNode->pairsFailure;
    CComObjectNoLock<CMemoryPairs>* p = nullptr;
    HRESULT hr = CComObjectNoLock<CMemoryPairs>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->m_pNode = m_pNode;
    return p->QueryInterface(IID_IConfigPairs, reinterpret_cast<void**>(ppPairs));
  }
};

// The wrapper keeps pNode itself, so the object behind it must stay in place while the wrapper is
// used. The reference that QueryInterface adds belongs to the caller.
HRESULT MakeNode(const MemoryNode* pNode, IUnknown** ppUnk) {
  if (pNode->isNoNode) {
    CComObjectNoLock<CNoNode>* p = nullptr;
    HRESULT hr = CComObjectNoLock<CNoNode>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    return p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
  }
  CComObjectNoLock<CMemoryNode>* p = nullptr;
  HRESULT hr = CComObjectNoLock<CMemoryNode>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  p->m_pNode = pNode;
  return p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
}

// An empty node for identifiers the store was not given.
const MemoryNode kEmptyNode;

class CMemoryNodeFactory : public CComObjectRootEx<CComMultiThreadModel>, public INodeFactory {
 public:
  BEGIN_COM_MAP(CMemoryNodeFactory)
  COM_INTERFACE_ENTRY(INodeFactory)
  END_COM_MAP()

 public:
  MemoryKnobstore* m_pStore = nullptr;

  // The order of the checks decides the answer. A call is counted before the injected failure and
  // the argument checks, so refused calls count too, except one with a null ppNode. The identifier
  // comes before the access mode: "a/b" with arWrite gives E_INVALIDARG, not E_ACCESSDENIED.
  HRESULT NodeFromID(BSTR bstrID, LONG lAccess, IConfigNode** ppNode) override {
    if (!ppNode) return E_POINTER;
    *ppNode = nullptr;
    m_pStore->CountRequest();
    if (FAILED(m_pStore->nodeFromIdFailure)) return m_pStore->nodeFromIdFailure;
    if (!bstrID) return E_INVALIDARG;
    const std::u16string_view id(bstrID, SysStringLen(bstrID));
    if (!knobstore::IsPlainIdentifier(id)) return E_INVALIDARG;
    if (lAccess != arRead) return E_ACCESSDENIED;
    const MemoryNode* pNode = m_pStore->Find(id);
    CComPtr<IUnknown> pUnk;
    HRESULT hr = MakeNode(pNode ? pNode : &kEmptyNode, &pUnk);
    if (FAILED(hr)) return hr;
    return pUnk->QueryInterface(IID_IConfigNode, reinterpret_cast<void**>(ppNode));
  }
};

// Counts its references by hand, starting at one for the registration object that creates it.
// Every CMemoryNodeFactory it makes points to the same store, so they share one request count.
class CMemoryFactory final : public IClassFactory {
 public:
  explicit CMemoryFactory(MemoryKnobstore& store) : m_store(store) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_nRef); }
  ULONG Release() override {
    // The new count is kept in a local because m_nRef no longer exists once delete has run.
    const LONG n = --m_nRef;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) return CLASS_E_NOAGGREGATION;
    CComObjectNoLock<CMemoryNodeFactory>* p = nullptr;
    HRESULT hr = CComObjectNoLock<CMemoryNodeFactory>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->m_pStore = &m_store;
    // This temporary reference holds the object through QueryInterface. If riid is refused, the
    // Release below frees the object; on success the caller's reference remains.
    p->AddRef();
    hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  MemoryKnobstore& m_store;
  std::atomic<LONG> m_nRef{1};
};

}  // namespace

// COM is initialised first because CoRegisterClassObject depends on it. A constructor returns no
// code, so the outcome is kept in m_hr for result() and for the destructor.
MemoryKnobstoreRegistration::MemoryKnobstoreRegistration(MemoryKnobstore& store) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  m_pFactory = new CMemoryFactory(store);
  m_hr = CoRegisterClassObject(KnobstoreLib::CLSID_NodeFactory, m_pFactory, CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE, &m_dwCookie);
}

// Undoes the constructor in reverse: the class is revoked only if it was registered, then the
// reference from new is dropped, and COM is left last.
MemoryKnobstoreRegistration::~MemoryKnobstoreRegistration() {
  if (SUCCEEDED(m_hr)) CoRevokeClassObject(m_dwCookie);
  m_pFactory->Release();
  CoUninitialize();
}

// Goes through CoCreateInstance and the interfaces as a client would, so the call also adds to
// NodeRequests.
CComPtr<IConfigNode> StoreChildNode(const std::u16string& id, int index) {
  CComPtr<INodeFactory> factory;
  if (FAILED(factory.CoCreateInstance(__uuidof(KnobstoreLib::NodeFactory)))) return nullptr;
  CComPtr<IConfigNode> entry;
  CComBSTR bstrId(id.c_str());
  if (FAILED(factory->NodeFromID(bstrId, arRead, &entry)) || !entry) return nullptr;
  CComPtr<IUnknown> unk;
  if (FAILED(entry->Children(&unk))) return nullptr;
  CComQIPtr<IEnumVARIANT> children(unk.p);
  CComPtr<IConfigNode> node;
  // For index 1 the loop fetches children 0 and 1 and ends with the second in node. A negative
  // index has no upper bound: it runs until Next stops answering S_OK and returns the last child
  // held, or null if there was none.
  for (int i = 0; children && (index < 0 || i <= index); ++i) {
    CComVariant v;
    if (children->Next(1, &v, nullptr) != S_OK) return index < 0 ? node : nullptr;
    node = CComQIPtr<IConfigNode>(v.punkVal);
  }
  return node;
}

}  // namespace norrik::testing
