#include "security/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vesklar::security {

bool createPrivateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string createPrivateFileNamed(const std::string& stem, const std::string& suffix) {
  // One counter for the process: names are taken in turn, and a name someone else holds is skipped.
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = stem + std::to_string(++counter) + suffix;
    if (createPrivateFile(path)) return path;
    if (errno != EEXIST) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  throw std::runtime_error("cannot create a file named " + stem + "N" + suffix + ": every name is taken");
}

}  // namespace vesklar::security
