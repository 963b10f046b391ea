// Fixtures that give each test a fresh platform root, and one with CadastreLib registered in it.
#pragma once

#include <gtest/gtest.h>

#include "modelserver/cadastre/cadastre_typelib.h"
#include "testing/temp_root.h"

class FreshPlatformRoot : public ::testing::Test {
 protected:
  norrik::testing::TempRoot root_;
};

inline constexpr char16_t kServerPath[] = u"C:\\Program Files\\Lumetra\\Cadastre.exe";

class RegisteredTypeLib : public FreshPlatformRoot {
 protected:
  void SetUp() override {
    FreshPlatformRoot::SetUp();
    ASSERT_EQ(norrik::RegisterCadastreTypeLib(kServerPath), S_OK);
  }
};
