#include "modelserver/apps/program_check.h"

#include "platform/win32/paths.h"

namespace norrik::model {

namespace {

thread_local ProgramCheckScope* t_open = nullptr;

}  // namespace

ProgramCheckScope::ProgramCheckScope(Test test) : test_(std::move(test)) {
  if (t_open) {
    joined_ = true;
    return;
  }
  if (!test_) test_ = [](std::u16string_view path) { return norrik::FileCanBeOpenedForReading(path); };
  t_open = this;
}

ProgramCheckScope::~ProgramCheckScope() {
  if (!joined_) t_open = nullptr;
}

bool ProgramCheckScope::ProgramExists(std::u16string_view path) {
  ProgramCheckScope* scope = t_open;
  if (!scope) return norrik::FileCanBeOpenedForReading(path);
  const auto [at, added] = scope->answers_.try_emplace(std::u16string(path), false);
  if (added) at->second = scope->test_(path);
  return at->second;
}

}  // namespace norrik::model
