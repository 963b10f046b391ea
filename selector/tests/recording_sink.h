// A host's event sink for tests: records every event as "Event KEY" together with the
// control's SelectedList at that moment, and can throw from NodeClick.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/win32/text.h"
#include "selector/branchpicker.h"

namespace branchpicker::testing {

class RecordingSink : public __Branchpicker {
 public:
  struct Event {
    std::string what;          // "NodeClick K1-1-1"
    std::u16string listThen;   // SelectedList while the handler ran
  };

  explicit RecordingSink(_Branchpicker* control = nullptr) : m_control(control) {}

  std::vector<Event> events;
  bool throwOnNodeClick = false;

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.what);
    return out;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID___Branchpicker) return E_NOINTERFACE;
    *ppv = static_cast<__Branchpicker*>(this);
    AddRef();
    return S_OK;
  }
  // The sink lives on the test's stack: counting only.
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }

  HRESULT Click() override { return Record("Click", nullptr); }
  HRESULT DblClick() override { return Record("DblClick", nullptr); }
  HRESULT Expand(Node* node) override { return Record("Expand", node); }
  HRESULT NodeCheck(Node* node) override { return Record("NodeCheck", node); }
  HRESULT NodeClick(Node* node) override {
    Record("NodeClick", node);
    if (throwOnNodeClick) throw std::runtime_error("the host's handler failed");
    return S_OK;
  }
  HRESULT Collapse(Node* node) override { return Record("Collapse", node); }

 private:
  HRESULT Record(const char* what, Node* node) {
    Event e{what, {}};
    if (node) {
      CComBSTR key;
      node->get_Key(&key);
      e.what += " " + norrik::Utf16ToUtf8(std::u16string(key.m_str ? key.m_str : u"", key.Length()));
    }
    if (m_control) {
      CComBSTR list;
      m_control->get_SelectedList(&list);
      e.listThen.assign(list.m_str ? list.m_str : u"", list.Length());
    }
    events.push_back(std::move(e));
    return S_OK;
  }

  _Branchpicker* m_control;
  ULONG m_refs = 0;
};

}  // namespace branchpicker::testing
