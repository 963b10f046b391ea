// Node, child-list and parse-error objects. Each holds what it shows (a reference to the tree,
// or a copy of the report) and nothing that changes, except a list's cursor.
#include <atomic>
#include <typeinfo>

#include "platform/com/atlcom.h"
#include "platform/xmldom/dom_objects.h"

namespace norrik::xmldom {

namespace {

// Creates an object of class T with one reference and hands it over as Itf.
template <class T, class Itf, class... Args>
HRESULT CreateObject(Itf** pp, Args&&... args) {
  CComObjectNoLock<T>* object = nullptr;
  HRESULT hr = CComObjectNoLock<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->Init(std::forward<Args>(args)...);
  object->AddRef();
  *pp = object;
  return S_OK;
}

// One node of a loaded tree. Elements also answer IXMLDOMElement.
class CXMLDOMNode : public CComObjectRootEx<CComMultiThreadModel>,
                    public XmlNodeImpl<CXMLDOMNode, IXMLDOMElement> {
 public:
  void Init(TreePtr tree, std::uint32_t index) {
    m_tree = std::move(tree);
    m_index = index;
  }
  std::pair<TreePtr, std::uint32_t> Where() const { return {m_tree, m_index}; }
  const TreePtr& Tree() const { return m_tree; }
  std::uint32_t Index() const { return m_index; }

  HRESULT _InternalQueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    bool element = m_tree->Node(m_index).kind == NODE_ELEMENT;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IXMLDOMNode ||
        (element && iid == IID_IXMLDOMElement)) {
      IXMLDOMElement* self = this;
      self->AddRef();
      *ppv = self;
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  HRESULT get_tagName(BSTR* tagName) override { return get_nodeName(tagName); }

 private:
  TreePtr m_tree;
  std::uint32_t m_index = 0;
};

class CXMLDOMNodeList : public CComObjectRootEx<CComMultiThreadModel>,
                        public DispatchNotImplemented<IXMLDOMNodeList> {
 public:
  BEGIN_COM_MAP(CXMLDOMNodeList)
  COM_INTERFACE_ENTRY(IXMLDOMNodeList)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  void Init(TreePtr tree, std::uint32_t parent) {
    m_tree = std::move(tree);
    m_parent = parent;
  }

  HRESULT get_item(LONG index, IXMLDOMNode** listItem) override {
    if (!listItem) return E_INVALIDARG;
    if (index < 0) {
      *listItem = nullptr;
      return S_FALSE;
    }
    return MakeNode(m_tree, m_tree->Child(m_parent, static_cast<std::uint32_t>(index)), listItem);
  }
  HRESULT get_length(LONG* listLength) override {
    if (!listLength) return E_INVALIDARG;
    *listLength = static_cast<LONG>(m_tree->Node(m_parent).childCount);
    return S_OK;
  }
  HRESULT nextNode(IXMLDOMNode** nextItem) override {
    if (!nextItem) return E_INVALIDARG;
    // Each caller takes a different position; past the end the cursor stays put.
    std::uint32_t count = m_tree->Node(m_parent).childCount;
    std::uint32_t position = m_cursor.load();
    do {
      if (position >= count) {
        *nextItem = nullptr;
        return S_FALSE;
      }
    } while (!m_cursor.compare_exchange_weak(position, position + 1));
    return MakeNode(m_tree, m_tree->Child(m_parent, position), nextItem);
  }
  HRESULT reset() override {
    m_cursor.store(0);
    return S_OK;
  }

 private:
  TreePtr m_tree;
  std::uint32_t m_parent = 0;
  std::atomic<std::uint32_t> m_cursor{0};
};

class CXMLDOMParseError : public CComObjectRootEx<CComMultiThreadModel>,
                          public DispatchNotImplemented<IXMLDOMParseError> {
 public:
  BEGIN_COM_MAP(CXMLDOMParseError)
  COM_INTERFACE_ENTRY(IXMLDOMParseError)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  void Init(const LoadError& error, const std::u16string& url) {
    m_error = error;
    m_url = url;
  }

  HRESULT get_errorCode(LONG* errorCode) override { return ReturnNumber(m_error.errorCode, errorCode); }
  HRESULT get_url(BSTR* urlString) override { return ReturnText(m_url, urlString); }
  HRESULT get_reason(BSTR* reasonString) override { return ReturnText(m_error.reason, reasonString); }
  HRESULT get_srcText(BSTR* sourceString) override { return ReturnText(m_error.srcText, sourceString); }
  HRESULT get_line(LONG* lineNumber) override { return ReturnNumber(m_error.line, lineNumber); }
  HRESULT get_linepos(LONG* linePosition) override { return ReturnNumber(m_error.linepos, linePosition); }

 private:
  static HRESULT ReturnNumber(LONG value, LONG* out) {
    if (!out) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }
  // Texts are reported only for a failed load; otherwise (or when empty) null and S_FALSE.
  HRESULT ReturnText(const std::u16string& s, BSTR* out) const {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (m_error.errorCode == 0 || s.empty()) return S_FALSE;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  LoadError m_error;
  std::u16string m_url;
};

// The tree node behind `node` when it is one of ours (the object stays alive while the caller
// holds `node`), else null.
// Asked of every node a reader hands in, so it is told by the object's dynamic type: no call
// and no change of the reference count. Every node object is made as this one final class.
CXMLDOMNode* OurNode(IXMLDOMNode* node) {
  using NodeObject = CComObjectNoLock<CXMLDOMNode>;
  if (!node || typeid(*node) != typeid(NodeObject)) return nullptr;
  return static_cast<NodeObject*>(static_cast<IXMLDOMElement*>(node));
}

}  // namespace

HRESULT MakeNode(TreePtr tree, std::uint32_t index, IXMLDOMNode** ppNode) {
  if (!ppNode) return E_INVALIDARG;
  *ppNode = nullptr;
  if (index == kNoNode) return S_FALSE;
  IXMLDOMElement* node = nullptr;
  HRESULT hr = CreateObject<CXMLDOMNode>(&node, std::move(tree), index);
  *ppNode = node;
  return hr;
}

HRESULT MakeChildList(TreePtr tree, std::uint32_t index, IXMLDOMNodeList** ppList) {
  if (!ppList) return E_INVALIDARG;
  *ppList = nullptr;
  return CreateObject<CXMLDOMNodeList>(ppList, std::move(tree), index);
}

HRESULT MakeParseError(const LoadError& error, const std::u16string& url, IXMLDOMParseError** ppError) {
  if (!ppError) return E_INVALIDARG;
  *ppError = nullptr;
  return CreateObject<CXMLDOMParseError>(ppError, error, url);
}

}  // namespace norrik::xmldom

namespace norrik {

bool DOMNodeNameIs(IXMLDOMNode* node, std::u16string_view name) {
  if (!node) return false;
  if (const xmldom::CXMLDOMNode* ours = xmldom::OurNode(node))
    return ours->Tree()->Node(ours->Index()).name == name;
  BSTR text = nullptr;
  const bool same = SUCCEEDED(node->get_nodeName(&text)) && text &&
                    std::u16string_view(text, SysStringLen(text)) == name;
  SysFreeString(text);
  return same;
}

HRESULT DOMFindSiblingNamed(IXMLDOMNode* node, bool includeSelf, std::u16string_view name, IXMLDOMNode** found) {
  if (!found) return E_INVALIDARG;
  *found = nullptr;
  if (!node) return E_INVALIDARG;
  if (const xmldom::CXMLDOMNode* ours = xmldom::OurNode(node)) {
    const xmldom::XmlTree& tree = *ours->Tree();
    std::uint32_t index = ours->Index();
    if (includeSelf && tree.Node(index).name == name) {
      node->AddRef();
      *found = node;
      return S_OK;
    }
    for (index = tree.NextSibling(index); index != xmldom::kNoNode; index = tree.NextSibling(index))
      if (tree.Node(index).name == name) return xmldom::MakeNode(ours->Tree(), index, found);
    return S_FALSE;
  }
  // A node of another DOM: walk it through its interface.
  if (includeSelf && DOMNodeNameIs(node, name)) {
    node->AddRef();
    *found = node;
    return S_OK;
  }
  IXMLDOMNode* current = nullptr;
  if (FAILED(node->get_nextSibling(&current))) return S_FALSE;  // as having none
  HRESULT hr = S_OK;
  while (SUCCEEDED(hr) && current) {
    if (DOMNodeNameIs(current, name)) {
      *found = current;
      return S_OK;
    }
    IXMLDOMNode* next = nullptr;
    hr = current->get_nextSibling(&next);
    current->Release();
    current = next;
  }
  if (current) current->Release();
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT DOMFindChildNamed(IXMLDOMNode* node, std::u16string_view name, IXMLDOMNode** found) {
  if (!found) return E_INVALIDARG;
  *found = nullptr;
  if (!node) return E_INVALIDARG;
  if (const xmldom::CXMLDOMNode* ours = xmldom::OurNode(node)) {
    const xmldom::XmlTree& tree = *ours->Tree();
    for (const std::uint32_t index : tree.Children(ours->Index()))
      if (tree.Node(index).name == name) return xmldom::MakeNode(ours->Tree(), index, found);
    return S_FALSE;
  }
  IXMLDOMNode* first = nullptr;
  HRESULT hr = node->get_firstChild(&first);
  if (FAILED(hr) || !first) {
    if (first) first->Release();
    return FAILED(hr) ? hr : S_FALSE;
  }
  hr = DOMFindSiblingNamed(first, true, name, found);
  first->Release();
  return hr;
}

namespace {

// The text of the first child of `index` when that child is a text node (S_OK), else S_FALSE.
HRESULT FirstChildTextOf(const xmldom::XmlTree& tree, std::uint32_t index, BSTR* text) {
  const std::uint32_t child = tree.Child(index, 0);
  if (child == xmldom::kNoNode || tree.Node(child).kind != NODE_TEXT) return S_FALSE;
  const std::u16string_view value = tree.Value(child);
  *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT DOMChildTextNamed(IXMLDOMNode* node, std::u16string_view name, BSTR* text, bool* found) {
  if (!text || !found) return E_INVALIDARG;
  *text = nullptr;
  *found = false;
  if (!node) return E_INVALIDARG;
  if (const xmldom::CXMLDOMNode* ours = xmldom::OurNode(node)) {
    const xmldom::XmlTree& tree = *ours->Tree();
    for (const std::uint32_t index : tree.Children(ours->Index())) {
      if (tree.Node(index).name != name) continue;
      *found = true;
      return FirstChildTextOf(tree, index, text);
    }
    return S_FALSE;
  }
  IXMLDOMNode* child = nullptr;
  HRESULT hr = DOMFindChildNamed(node, name, &child);
  if (hr != S_OK) return hr;
  *found = true;
  hr = DOMFirstChildText(child, text);
  child->Release();
  return hr;
}

HRESULT DOMFirstChildText(IXMLDOMNode* node, BSTR* text) {
  if (!text) return E_INVALIDARG;
  *text = nullptr;
  if (!node) return E_INVALIDARG;
  if (const xmldom::CXMLDOMNode* ours = xmldom::OurNode(node)) return FirstChildTextOf(*ours->Tree(), ours->Index(), text);
  IXMLDOMNode* child = nullptr;
  HRESULT hr = node->get_firstChild(&child);
  if (FAILED(hr) || !child) {
    if (child) child->Release();
    return FAILED(hr) ? hr : S_FALSE;
  }
  DOMNodeType type = NODE_INVALID;
  VARIANT value;
  VariantInit(&value);
  hr = child->get_nodeType(&type);
  if (SUCCEEDED(hr) && type == NODE_TEXT) hr = child->get_nodeValue(&value);
  child->Release();
  if (FAILED(hr)) return hr;
  if (type != NODE_TEXT || value.vt != VT_BSTR) {
    VariantClear(&value);
    return S_FALSE;
  }
  *text = value.bstrVal;  // handed over whole
  return S_OK;
}

}  // namespace norrik
