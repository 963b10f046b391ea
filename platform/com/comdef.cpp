// The COM-support exception.
#include "platform/com/comdef.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/com/messages.h"
#include "platform/com/oleauto.h"
#include "platform/win32/text.h"

namespace {

std::u16string TakeText(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

}  // namespace

_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef)
    : m_hresult(hr), m_perrinfo(perrinfo) {
  if (m_perrinfo && fAddRef) m_perrinfo->AddRef();
}

_com_error::_com_error(const _com_error& that)
    : m_hresult(that.m_hresult), m_perrinfo(that.m_perrinfo) {
  if (m_perrinfo) m_perrinfo->AddRef();
}

_com_error& _com_error::operator=(const _com_error& that) {
  if (this != &that) {
    if (that.m_perrinfo) that.m_perrinfo->AddRef();
    if (m_perrinfo) m_perrinfo->Release();
    m_hresult = that.m_hresult;
    m_perrinfo = that.m_perrinfo;
    m_message.clear();
  }
  return *this;
}

_com_error::~_com_error() {
  if (m_perrinfo) m_perrinfo->Release();
}

WORD _com_error::WCode() const {
  auto v = static_cast<std::uint32_t>(m_hresult);
  if (v >= 0x80040200u && v <= 0x8004FFFFu) return static_cast<WORD>(v - 0x80040200u);
  return 0;
}

IErrorInfo* _com_error::ErrorInfo() const {
  if (m_perrinfo) m_perrinfo->AddRef();
  return m_perrinfo;
}

std::u16string _com_error::Description() const {
  if (!m_perrinfo) return {};
  BSTR b = nullptr;
  if (FAILED(m_perrinfo->GetDescription(&b))) return {};
  return TakeText(b);
}

std::u16string _com_error::Source() const {
  if (!m_perrinfo) return {};
  BSTR b = nullptr;
  if (FAILED(m_perrinfo->GetSource(&b))) return {};
  return TakeText(b);
}

const char* _com_error::ErrorMessage() const {
  if (!m_message.empty()) return m_message.c_str();
  // Shown on its own, a message wants no closing line break.
  std::string s = norrik::Utf16ToAnsi(norrik::SystemMessageText(m_hresult));
  if (!s.empty()) {
    m_message = std::move(s);
  } else {
    char buf[64];
    if (WORD w = WCode())
      std::snprintf(buf, sizeof buf, "IDispatch error #%d", static_cast<int>(w));
    else
      std::snprintf(buf, sizeof buf, "Unknown error 0x%0lX",
                    static_cast<unsigned long>(static_cast<std::uint32_t>(m_hresult)));
    m_message = buf;
  }
  return m_message.c_str();
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
  IErrorInfo* perrinfo = nullptr;
  if (punk) {
    ISupportErrorInfo* support = nullptr;
    if (SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
        support) {
      if (support->InterfaceSupportsErrorInfo(riid) == S_OK) {
        if (GetErrorInfo(0, &perrinfo) != S_OK) perrinfo = nullptr;
      }
      support->Release();
    }
  }
  throw _com_error(hr, perrinfo);
}
