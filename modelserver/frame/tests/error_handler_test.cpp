#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include "modelserver/cadastre/allocation_operators.h"
#include "modelserver/frame/error_manager.h"
#include "modelserver/frame/lumetra_error.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

// Failed allocations must come back as null from the sanitizers' allocators rather than end
// the test program, so that the framework's handler can be seen at work.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

using namespace LumetraError;

namespace {

// An exception of a class outside the standard hierarchy.
struct NotAStandardException {};

// Calls OnUnexpected with `thrown` in flight and returns what it threw, through `check`.
template <class Thrown, class Check>
void ThroughUnexpected(const Thrown& thrown, Check check) {
  try {
    try {
      throw thrown;
    } catch (...) {
      OnUnexpected();
    }
  } catch (...) {
    check(std::current_exception());
  }
}

std::size_t CountHeadings(const std::vector<std::string>& lines, const std::string& heading) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l == heading;
  return n;
}

std::size_t HugeSize() {
  volatile std::size_t size = std::numeric_limits<std::size_t>::max() / 4;
  return size;
}

}  // namespace

namespace {

// A heap that has nothing left: every request fails, however small.
void* ExhaustedHeap(std::size_t, std::size_t) { return nullptr; }

// Puts the exhausted heap in place for its lifetime.
class HeapExhausted {
 public:
  HeapExhausted() : previous_(SetHeapRoutine(&ExhaustedHeap)) {}
  ~HeapExhausted() { SetHeapRoutine(previous_); }

 private:
  HeapRoutine previous_;
};

struct AllocationForm {
  const char* name;
  std::function<void(std::size_t)> allocate;  // allocates and frees again
};

const std::vector<AllocationForm>& ThrowingForms() {
  static const std::vector<AllocationForm> forms = {
      {"new", [](std::size_t n) { ::operator delete(::operator new(n)); }},
      {"new[]", [](std::size_t n) { ::operator delete[](::operator new[](n)); }},
      {"aligned new",
       [](std::size_t n) {
         ::operator delete(::operator new(n, std::align_val_t{64}), std::align_val_t{64});
       }},
      {"aligned new[]",
       [](std::size_t n) {
         ::operator delete[](::operator new[](n, std::align_val_t{64}), std::align_val_t{64});
       }},
  };
  return forms;
}

}  // namespace

TEST(ErrorHandlers, EveryFailedAllocationThrowsTheFrameworkException) {
  ASSERT_NE(ErrorManagerInstance(), nullptr);
  EXPECT_EQ(ErrorManagerInstance(), ErrorManagerInstance());
  EXPECT_TRUE(AllocationHandlerInstalled());
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}})
    EXPECT_THROW(OnNewFailure(size), CNewAllocException) << size;
  for (const AllocationForm& form : ThrowingForms()) {
    // A request the heap cannot meet in any state, and a request of one byte from a heap that
    // has nothing left, both come back as the framework's exception.
    EXPECT_THROW(form.allocate(HugeSize()), CNewAllocException) << form.name;
    HeapExhausted exhausted;
    EXPECT_THROW(form.allocate(1), CNewAllocException) << form.name << " of one byte";
    EXPECT_THROW(form.allocate(0), CNewAllocException) << form.name << " of nothing";
  }
  // Allocation goes on working afterwards.
  std::string after(100, 'x');
  EXPECT_EQ(after.size(), 100u);
  struct alignas(128) Wide {
    char c;
  };
  std::unique_ptr<Wide> wide(new Wide{});
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 128, 0u);
}

TEST(ErrorHandlers, NothrowFormsGiveNullWhereTheOthersThrow) {
  ASSERT_NE(ErrorManagerInstance(), nullptr);
  HeapExhausted exhausted;
  EXPECT_EQ(::operator new(1, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](1, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(1, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](1, std::align_val_t{64}, std::nothrow), nullptr);
}

TEST(ErrorHandlersDeathTest, BeforeTheHandlersAFailedAllocationFollowsTheStandardRules) {
  // A process of its own, where the framework's handlers were never installed: the new-handler
  // runs while there is one, then std::bad_alloc.
  auto run = [] {
    SetHeapRoutine(&ExhaustedHeap);
    static int calls = 0;
    std::set_new_handler([] {
      if (++calls == 3) std::set_new_handler(nullptr);
    });
    try {
      ::operator delete(::operator new(1));
    } catch (const std::bad_alloc&) {
      std::_Exit(calls == 3 && !AllocationHandlerInstalled() ? 0 : 2);
    } catch (...) {
      std::_Exit(3);
    }
    std::_Exit(4);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(ErrorHandlers, UnexpectedRethrowsContractFailureAfterLoggingIt) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  ThroughUnexpected(CPreConditionFailure("contract"), [](std::exception_ptr thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const CPreConditionFailure& e) {
      EXPECT_STREQ(e.what(), "contract");
    } catch (...) {
      ADD_FAILURE() << "wrong exception";
    }
  });
  auto lines = viewer.Lines();
  EXPECT_EQ(CountHeadings(lines, " EXCEPTION LOG (CDBCException-derived):"), 1u);
  EXPECT_EQ(CountHeadings(lines, "\tDevelopper's comment = 'DBC failure'"), 1u);
  EXPECT_EQ(lines.size(), 11u);
}

TEST(ErrorHandlers, UnexpectedReplacesFrameworkExceptionByPlainBaseException) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  CSEH_Exception fault(0xC0000094u);
  ThroughUnexpected(fault, [&](std::exception_ptr thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const CSEH_Exception&) {
      ADD_FAILURE() << "the derived class must not survive";
    } catch (const CBaseException& e) {
      EXPECT_EQ(e.GetErrorMessage(), fault.GetErrorMessage());
      EXPECT_EQ(e.GetKind(), 1);
    } catch (...) {
      ADD_FAILURE() << "wrong exception";
    }
  });
  auto lines = viewer.Lines();
  EXPECT_EQ(CountHeadings(lines, " EXCEPTION LOG (CBaseException-derived):"), 1u);
  EXPECT_EQ(CountHeadings(lines, "\tDevelopper's comment = 'Base exception'"), 1u);
}

TEST(ErrorHandlers, UnexpectedWrapsForeignStandardExceptionAfterTwoLogs) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  ThroughUnexpected(std::runtime_error("outside"), [](std::exception_ptr thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const CForeignException& e) {
      EXPECT_STREQ(e.what(), "outside");
    } catch (...) {
      ADD_FAILURE() << "wrong exception";
    }
  });
  auto lines = viewer.Lines();
  EXPECT_EQ(CountHeadings(lines, " EXCEPTION LOG (Foreign to framework):"), 1u);
  EXPECT_EQ(CountHeadings(lines, "\tDevelopper's comment = 'Exception Translated in the unexpected handler'"), 1u);
  EXPECT_EQ(CountHeadings(lines, " EXCEPTION LOG (CBaseException-derived):"), 1u);
  EXPECT_EQ(CountHeadings(lines, "\tDevelopper's comment = 'Foreign exception'"), 1u);
}

TEST(ErrorHandlers, UnexpectedReplacesAnythingElseByBadException) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/trace.txt");
  ThroughUnexpected(NotAStandardException{}, [](std::exception_ptr thrown) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_exception&) {
    } catch (...) {
      ADD_FAILURE() << "wrong exception";
    }
  });
  EXPECT_TRUE(viewer.Lines().empty());
}

TEST(ErrorHandlersDeathTest, TerminateEndsTheProcessAtOnceThroughTheFrameworkHandler) {
  ASSERT_NE(ErrorManagerInstance(), nullptr);
  EXPECT_EQ(std::get_terminate(), &OnTerminate);
  // The run time's own handler would say why it terminates before aborting; the framework's
  // aborts at once, running no exit handler.
  auto terminate = [] {
    std::atexit([] { std::fputs("exit handler ran\n", stderr); });
    std::terminate();
  };
  EXPECT_EXIT(terminate(), ::testing::KilledBySignal(SIGABRT),
              ::testing::AllOf(::testing::Not(::testing::HasSubstr("terminate called")),
                               ::testing::Not(::testing::HasSubstr("exit handler ran"))));
}
