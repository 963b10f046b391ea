// Reads of the configuration store as a load makes them: within a StoreReadScope a node's pairs
// are read once.
#include <gtest/gtest.h>

#include <optional>

#include "modelserver/roots/store_access.h"

namespace {

class FakePairs : public IConfigPairs {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConfigPairs) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IConfigPairs*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT PairValue(VARIANT, VARIANT* pvValue) override {
    VariantInit(pvValue);
    return S_OK;
  }

 private:
  ULONG m_refs = 0;
};

// A node that counts its reads; the first `failures` of them fail, and with `empty` a read
// succeeds without pairs.
class FakeNode : public IConfigNode {
 public:
  FakeNode(int failures = 0, bool empty = false) : m_failures(failures), m_empty(empty) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConfigNode) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IConfigNode*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }  // lives on the test's stack
  HRESULT Children(IUnknown**) override { return E_NOTIMPL; }
  HRESULT Pairs(IConfigPairs** ppPairs) override {
    ++reads;
    *ppPairs = nullptr;
    if (m_failures > 0) {
      --m_failures;
      return E_ACCESSDENIED;
    }
    if (m_empty) return S_OK;
    return (new FakePairs)->QueryInterface(IID_IConfigPairs, reinterpret_cast<void**>(ppPairs));
  }
  ULONG References() const { return m_refs; }

  int reads = 0;

 private:
  ULONG m_refs = 0;
  int m_failures;
  bool m_empty;
};

// Asks for the pairs of `node`; null when the read failed.
CComPtr<IConfigPairs> Ask(FakeNode& node) {
  try {
    return StorePairs(&node);
  } catch (const _com_error&) {
    return nullptr;
  }
}

TEST(StoreAccessTest, WithinAScopeANodeIsReadOnceAndAFailedOrEmptyReadIsTriedAgain) {
  struct Case {
    const char* what;
    bool scoped;
    int failures;
    bool empty;
    int reads;  // after three questions
  };
  const Case cases[] = {
      {"outside a scope", false, 0, false, 3},
      {"inside a scope", true, 0, false, 1},
      {"a first read that fails", true, 1, false, 2},
      {"reads that give no pairs", true, 0, true, 3},
  };
  for (const Case& c : cases) {
    FakeNode node(c.failures, c.empty);
    {
      std::optional<StoreReadScope> scope;
      if (c.scoped) scope.emplace();
      CComPtr<IConfigPairs> first;
      for (int i = 0; i < 3; ++i) {
        CComPtr<IConfigPairs> pairs = Ask(node);
        EXPECT_EQ(pairs == nullptr, c.empty || i < c.failures) << c.what << ", question " << i;
        if (!first) first = pairs;
        else if (c.scoped) EXPECT_EQ(pairs.p, first.p) << c.what << ": the kept pairs";
      }
    }
    EXPECT_EQ(node.reads, c.reads) << c.what;
    // The scope let go of the node with its pairs.
    EXPECT_EQ(node.References(), 0u) << c.what;
  }
}

TEST(StoreAccessTest, AScopeKeepsEachNodeApartAndAnInnerScopeJoinsTheOuter) {
  FakeNode a;
  FakeNode b;
  {
    const StoreReadScope outer;
    const CComPtr<IConfigPairs> pairsOfA = Ask(a);
    {
      const StoreReadScope inner;
      EXPECT_EQ(Ask(a).p, pairsOfA.p);
      const CComPtr<IConfigPairs> pairsOfB = Ask(b);
      EXPECT_NE(pairsOfB.p, pairsOfA.p);
    }
    EXPECT_EQ(Ask(a).p, pairsOfA.p);
    Ask(b);
    EXPECT_EQ(a.reads, 1);
    EXPECT_EQ(b.reads, 1);
  }
  // Once the scope has ended, every question reads again.
  Ask(a);
  Ask(a);
  EXPECT_EQ(a.reads, 3);
}

}  // namespace
