/*
 * Makes one scratch directory per process on the first call and removes it at normal exit.
 */
#include "tests/plughost/plughost_run.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace plughost_test {

const fs::path& scratchRoot() {
  struct Root {
    fs::path path;
    Root() {
#ifdef _WIN32
      const int pid = _getpid();
#else
      const int pid = static_cast<int>(getpid());
#endif
      path = fs::temp_directory_path() / ("plughost_test-" + std::to_string(pid));
      // A killed run with the same pid may have left files here.
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Root() {
      // Without the error code a failed removal would throw from the destructor and terminate the
      // program.
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Root root;
  return root.path;
}

}  // namespace plughost_test
