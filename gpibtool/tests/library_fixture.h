// Tests of Busprobe against the NI-Device library stand-in: a temporary platform root with a
// GPIB board, and the library linked into the test bound in place of the file, with its test
// face.
#pragma once

#include <gtest/gtest.h>

#include <fstream>

#include "gpibtool/ni_binding.h"
#include "platform/nidevice/install.h"
#include "platform/nidevice/test_controller.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "testing/temp_root.h"

namespace busprobe::testing {

class TempRootWithBoard : public norrik::testing::TempRoot {
 public:
  TempRootWithBoard() { Write("hardware/gpib-board", "test board\n"); }
  ~TempRootWithBoard() { SetNiDeviceBindingForTesting(nullptr); }
  // Puts `file` where the tool loads the library from.
  void CopyAsLibrary(const std::string& file) const {
    std::string target = norrik::MapPath(norrik::nidevice::kLibraryPath);
    Write(target.substr(path().size() + 1), "");
    std::ifstream in(file, std::ios::binary);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << in.rdbuf();
  }
};

class LibraryFixture : public ::testing::Test {
 protected:
  LibraryFixture() {
    static const NiDeviceBinding linked{CreateNiDeviceInterfaceObj, DeleteNiDeviceInterfaceObj};
    SetNiDeviceBindingForTesting(&linked);
  }
  TempRootWithBoard root;
  norrik::nidevice::TestController bus;
};

}  // namespace busprobe::testing
