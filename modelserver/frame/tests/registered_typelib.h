// Fixtures that give each test a fresh platform root, and one with CadastreLib registered in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "modelserver/cadastre/cadastre_typelib.h"

class FreshPlatformRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "cadastre-typelib-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("NORRIK_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NORRIK_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
};

inline constexpr char16_t kServerPath[] = u"C:\\Program Files\\Lumetra\\Cadastre.exe";

class RegisteredTypeLib : public FreshPlatformRoot {
 protected:
  void SetUp() override {
    FreshPlatformRoot::SetUp();
    ASSERT_EQ(norrik::RegisterCadastreTypeLib(kServerPath), S_OK);
  }
};
