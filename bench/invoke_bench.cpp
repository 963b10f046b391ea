// Heap allocations of IDispatch::Invoke in process, counted per call on a small dispatch object:
// a property get, a method with I4, R8 and BSTR arguments of the declared types, and a property
// get of a BSTR (whose text the member itself allocates). Every malloc of the process is counted
// while the calls run. Prints the allocations per call and the time per call beside the
// early-bound call through the vtable; the goal is at most one allocation per call.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_support.h"
#include "platform/com/atlcom.h"
#include "platform/com/oleauto.h"
#include "platform/com/typeinfo.h"

// ---- Counting every allocation of the process -----------------------------------------------

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<long> g_allocations{0};
}

// Every operator new, SysAllocString and C library allocation of the program and its libraries
// ends here.
extern "C" void* malloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void* memalign(std::size_t alignment, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
extern "C" int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  *p = __libc_memalign(alignment, n);
  return *p ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
extern "C" void free(void* p) { __libc_free(p); }

// ---- A small dispatch object ------------------------------------------------------------------

struct IProbe : IDispatch {
  virtual HRESULT get_Count(LONG* pVal) = 0;
  virtual HRESULT Mix(LONG a, double b, BSTR c, LONG d, double* pResult) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
};
DECLARE_INTERFACE_IID(IProbe, "{6C1D2E90-3A5B-4F7C-8D9E-0A1B2C3D4E5F}");

namespace {

namespace probe {
using norrik::InvokeKind;
using norrik::ParamDesc;
inline constexpr ParamDesc kCount[] = {{u"pVal", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr ParamDesc kMix[] = {{u"a", VT_I4, PARAMFLAG_FIN},
                                     {u"b", VT_R8, PARAMFLAG_FIN},
                                     {u"c", VT_BSTR, PARAMFLAG_FIN},
                                     {u"d", VT_I4, PARAMFLAG_FIN},
                                     {u"pResult", VT_R8, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr ParamDesc kName[] = {{u"pVal", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
inline constexpr norrik::MemberDesc kMembers[] = {
    NORRIK_DISP_MEMBER(IProbe, get_Count, kCount, u"Count", 1, InvokeKind::PropGet, u""),
    NORRIK_DISP_MEMBER(IProbe, Mix, kMix, u"Mix", 2, InvokeKind::Func, u""),
    NORRIK_DISP_MEMBER(IProbe, get_Name, kName, u"Name", 3, InvokeKind::PropGet, u""),
};
inline constexpr norrik::InterfaceDesc kDesc{u"IProbe", IID_IProbe, nullptr, kMembers, 3, u"",
                                             norrik::kIfDual | norrik::kIfOleAutomation};
}  // namespace probe
}  // namespace

namespace {

class Probe final : public IDispatchImpl<IProbe, &probe::kDesc> {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IProbe) return E_NOINTERFACE;
    *ppv = static_cast<IProbe*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }  // lives on the stack of main
  ULONG Release() override { return 1; }

  HRESULT get_Count(LONG* pVal) override {
    *pVal = ++count_;
    return S_OK;
  }
  HRESULT Mix(LONG a, double b, BSTR c, LONG d, double* pResult) override {
    *pResult = a * b + SysStringLen(c) - d;
    return S_OK;
  }
  HRESULT get_Name(BSTR* pVal) override {
    *pVal = SysAllocString(u"probe");
    return *pVal ? S_OK : E_OUTOFMEMORY;
  }

 private:
  LONG count_ = 0;
};

using norrik::bench::Fail;
using norrik::bench::KeepAlive;

// Nanoseconds per call of `body` over `calls` calls.
template <class Body>
double TimeRound(Body& body, long calls) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) body();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(calls);
}

struct Measure {
  double allocationsPerCall;
  double lateNs;
  double earlyNs;
};

// Allocations per late-bound call over a counted run, then the best of rounds of the two bodies
// taking turns.
template <class Late, class Early>
Measure Run(Late late, Early early) {
  constexpr long kCalls = 1L << 14;
  late();  // a first call may set up what every later one uses
  const long before = g_allocations.load();
  for (long i = 0; i < kCalls; ++i) late();
  const long counted = g_allocations.load() - before;
  double lateBest = 1e300, earlyBest = 1e300;
  for (int round = 0; round < 21; ++round) {
    lateBest = std::min(lateBest, TimeRound(late, kCalls));
    earlyBest = std::min(earlyBest, TimeRound(early, kCalls));
  }
  return {static_cast<double>(counted) / kCalls, lateBest, earlyBest};
}

}  // namespace

int main() {
  Probe probe;
  IDispatch* dispatch = &probe;
  IProbe* early = &probe;
  BSTR text = SysAllocString(u"twelve chars");
  if (!text) Fail("no memory");
  bool goalsMet = true;

  auto invoke = [&](DISPID id, WORD flags, VARIANT* args, UINT count) {
    DISPPARAMS params{args, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr =
        dispatch->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
    if (FAILED(hr)) Fail("a call failed");
    KeepAlive(result.dblVal);
    VariantClear(&result);
  };

  struct Case {
    const char* name;
    Measure m;
  };
  VARIANT mixArgs[4];  // in reverse order, as Invoke takes them
  mixArgs[3].vt = VT_I4;
  mixArgs[3].lVal = 3;
  mixArgs[2].vt = VT_R8;
  mixArgs[2].dblVal = 1.5;
  mixArgs[1].vt = VT_BSTR;
  mixArgs[1].bstrVal = text;
  mixArgs[0].vt = VT_I4;
  mixArgs[0].lVal = 2;
  const Case cases[] = {
      {"property get  Count (I4)",
       Run([&] { invoke(1, DISPATCH_PROPERTYGET, nullptr, 0); },
           [&] {
             LONG v = 0;
             early->get_Count(&v);
             KeepAlive(v);
           })},
      {"method Mix(I4, R8, BSTR, I4)",
       Run([&] { invoke(2, DISPATCH_METHOD, mixArgs, 4); },
           [&] {
             double r = 0;
             early->Mix(3, 1.5, text, 2, &r);
             KeepAlive(r);
           })},
      {"property get  Name (BSTR)",
       Run([&] { invoke(3, DISPATCH_PROPERTYGET, nullptr, 0); },
           [&] {
             BSTR name = nullptr;
             early->get_Name(&name);
             KeepAlive(name);
             SysFreeString(name);
           })},
  };

  std::printf("\n%-32s %12s %8s %12s %12s\n", "IDispatch::Invoke in process", "allocations",
              "goal", "Invoke (ns)", "vtable (ns)");
  for (const Case& c : cases) {
    const bool met = c.m.allocationsPerCall <= 1.0;
    goalsMet = goalsMet && met;
    std::printf("%-32s %12.2f %8s %12.1f %12.1f\n", c.name, c.m.allocationsPerCall,
                met ? "<= 1 met" : "<= 1 MISSED", c.m.lateNs, c.m.earlyNs);
  }
  SysFreeString(text);
  std::printf("\n%s\n", goalsMet ? "all goals met" : "some goals missed");
  return 0;
}
