// Changing one environment variable, or the working folder, for a test's scope.
#pragma once

#include <string>

namespace norrik::testing {

// Sets the environment variable `name` to `value` (unsets it when `value` is null) while the
// object lives; the destructor gives the variable back the value it had before, or unsets it
// when it had none. Not for use from several threads at once (it changes the process's
// environment); programs started meanwhile inherit the changed value.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Makes `folder` the working folder while the object lives; the destructor goes back to the
// folder that was current before, so a failed assertion that leaves the scope early still
// restores it. entered() says whether the change took. Not for use from several threads at
// once (the working folder is the process's).
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

  bool entered() const { return entered_; }

 private:
  int previous_ = -1;  // a descriptor of the folder before, so that going back needs no path
  bool entered_ = false;
};

// The search path as $PATH has it, with `folder` put first: the value a test gives PATH (through
// ScopedEnvironment) to offer a program of its own under a bare name.
std::string SearchPathWith(const std::string& folder);

}  // namespace norrik::testing
