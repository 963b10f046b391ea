// The test face of the configuration store: an in-memory store, registered in this process
// under the NodeFactory CLSID for the life of a registration object, so that code creating
// the store with CoCreateInstance meets it instead of the files. Each node can be told to fail.
//
//   norrik::testing::MemoryKnobstore store;
//   auto& products = store.Node(u"{C6FC81E0-AF18-11d4-8560-00D0B7834D49}");
//   products.AddChild().Pair(u"ProductData", u"C:\\Data\\Prod.xml");
//   norrik::testing::MemoryKnobstoreRegistration registration(store);
//
// The store must outlive the registration and every node handed out. Build the store before
// the code under test runs; it is read, never written, while nodes are in use.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/knobstore/knobstore.h"

namespace norrik::testing {

struct MemoryNode {
  std::vector<knobstore::Pair> pairs;
  std::deque<MemoryNode> children;  // a deque keeps references to earlier children valid

  // Failures to inject (S_OK: none).
  HRESULT childrenFailure = S_OK;   // Children answers it
  HRESULT pairsFailure = S_OK;      // Pairs answers it
  HRESULT pairValueFailure = S_OK;  // PairValue answers it
  int nextFailsAt = -1;             // the Next that would hand out this child index answers...
  HRESULT nextFailure = E_FAIL;     // ...this code instead
  bool isNoNode = false;            // as a child, handed out as an object without IConfigNode

  MemoryNode& Pair(std::u16string name, std::u16string value) {
    pairs.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  MemoryNode& AddChild() { return children.emplace_back(); }
};

class MemoryKnobstore {
 public:
  // The node opened by `id` (compared ignoring case), made empty on first use.
  MemoryNode& Node(const std::u16string& id);
  // The node of `id`, or null when none was made.
  const MemoryNode* Find(std::u16string_view id) const;
  // NodeFromID answers this code for every identifier (S_OK: none).
  HRESULT nodeFromIdFailure = S_OK;
  // The number of NodeFromID calls answered.
  int NodeRequests() const { return m_nRequests; }
  void CountRequest() { ++m_nRequests; }

 private:
  std::map<std::u16string, MemoryNode> m_nodes;
  int m_nRequests = 0;
};

// Registers `store` as the NodeFactory class of this process (CLSCTX_INPROC_SERVER) while it
// lives. The calling thread joins the multithreaded apartment for that time.
class MemoryKnobstoreRegistration {
 public:
  explicit MemoryKnobstoreRegistration(MemoryKnobstore& store);
  ~MemoryKnobstoreRegistration();
  MemoryKnobstoreRegistration(const MemoryKnobstoreRegistration&) = delete;
  MemoryKnobstoreRegistration& operator=(const MemoryKnobstoreRegistration&) = delete;
  HRESULT result() const { return m_hr; }

 private:
  IClassFactory* m_pFactory = nullptr;
  DWORD m_dwCookie = 0;
  HRESULT m_hr = E_FAIL;
};

// Child `index` (0-based; -1 for the last) of the node `id`, as the registered store hands it
// out through its NodeFactory, or null when the store gives no such child.
CComPtr<IConfigNode> StoreChildNode(const std::u16string& id, int index);

}  // namespace norrik::testing
