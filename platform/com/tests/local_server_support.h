// What the tests of calls across processes share: the local test server registered in a fresh
// platform root, an apartment for the test's thread, and late-bound calls by name.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/remote.h"
#include "platform/com/remote_socket.h"
#include "platform/com/tests/localserver/ls_interfaces.h"
#include "platform/win32/process.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace norrik::testing {

inline std::string ServerProgram() { return BinPath("norrik-test-localserver"); }

inline bool ProcessGone(pid_t pid, std::chrono::milliseconds bound) {
  return WaitUntil([pid] { return kill(pid, 0) != 0; }, static_cast<int>(bound.count()));
}

// The threads the process `pid` has, or -1 when that cannot be read.
inline int ThreadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The descriptors the process `pid` has open.
inline std::size_t DescriptorsOf(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Late-bound helpers: call by name, as a client in another process does.
inline HRESULT CallByName(IDispatch* d, const char16_t* name, WORD flags, std::vector<VARIANT> argsInOrder,
                   VARIANT* result, EXCEPINFO* excep = nullptr) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(argsInOrder.rbegin(), argsInOrder.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
  if (result) VariantInit(result);
  return d->Invoke(id, IID_NULL, 0, flags, &dp, result, excep, nullptr);
}

inline LONG GetLong(IDispatch* d, const char16_t* name) {
  CComVariant v;
  EXPECT_EQ(CallByName(d, name, DISPATCH_PROPERTYGET, {}, &v), S_OK);
  return v.lVal;
}

class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
  }
  CComPtr<IDispatch> Create(REFCLSID clsid = CLSID_LsTest) {
    CComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
              S_OK);
    return d;
  }
  // The socket files of running servers under the root.
  std::vector<std::string> SocketFiles() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(root_.path()) / "run" / "com", ec))
      if (e.path().extension() == ".sock") found.push_back(e.path().filename().string());
    return found;
  }
  TempRoot root_;
};

}  // namespace norrik::testing
