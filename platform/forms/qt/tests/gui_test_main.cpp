// The main of every GUI test program: one QApplication for the whole run, made before the
// first test and gone after the last. Listing the tests (as the build does to register them)
// needs no application, and so no display.
#include <gtest/gtest.h>

#include <QApplication>

#include "testing/environment.h"
#include "testing/temp_root.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Without XDG_RUNTIME_DIR Qt makes "runtime-<user>" in the temporary folder and leaves it
  // there: the run keeps Qt's runtime folder in a root of its own (mode 0700, as Qt wants it),
  // removed at its end. A test's own TempRoot is in effect over this one while it lives.
  norrik::testing::TempRoot root;
  norrik::testing::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", root.path().c_str()};
  // Declared after the folder, so that the application has gone before the folder goes.
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
