/*
 * Saves a piece of process-wide state in a constructor, changes it, and puts it back in the
 * destructor, so overlapping objects for the same state must end in reverse order of creation.
 */
#include "testing/environment.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace norrik::testing {

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer getenv returned.
  if (const char* before = getenv(name_.c_str())) {
    previous_ = before;
    hadPrevious_ = true;
  }
  if (value)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  if (hadPrevious_)
    setenv(name_.c_str(), previous_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder)
    : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  entered_ = previous_ >= 0 && chdir(folder.c_str()) == 0;
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  if (previous_ < 0) return;
  // Every later test would run in the wrong folder: better to stop the run here.
  if (entered_ && fchdir(previous_) != 0) {
    std::perror("ScopedWorkingFolder: cannot go back to the working folder");
    abort();
  }
  close(previous_);
}

std::string SearchPathWith(const std::string& folder) {
  const char* path = getenv("PATH");
  // With PATH unset or empty the folder stands alone: a trailing colon would add the working
  // folder to the search.
  return path && path[0] ? folder + ":" + path : folder;
}

}  // namespace norrik::testing
