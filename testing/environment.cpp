#include "testing/environment.h"

#include <stdlib.h>

namespace norrik::testing {

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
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

std::string SearchPathWith(const std::string& folder) {
  const char* path = getenv("PATH");
  return path && path[0] ? folder + ":" + path : folder;
}

}  // namespace norrik::testing
