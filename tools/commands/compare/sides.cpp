#include "sides.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hosttool::compare {
namespace {

// Copies path into an anonymous memory file, or failing that a temporary
// file already unlinked, and gives a path the loader can open it by.
bool privateCopy(const std::string &path, int &descriptor, std::string &copyPath, std::string &error) {
  const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    error = std::strerror(errno);
    return false;
  }
  descriptor = memfd_create("msgsieve-compare-side-b", MFD_CLOEXEC);
  if (descriptor < 0) {
    const char *directory = std::getenv("TMPDIR");
    std::string name =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/msgsieve-compare-XXXXXX";
    descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor >= 0) unlink(name.c_str());
  }
  if (descriptor < 0) {
    error = std::string("cannot make a private copy: ") + std::strerror(errno);
    close(source);
    return false;
  }
  char block[65536];
  ssize_t count = 0;
  while ((count = read(source, block, sizeof block)) != 0) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || write(descriptor, block, static_cast<size_t>(count)) != count) {
      error = std::string("cannot make a private copy: ") + std::strerror(errno);
      close(source);
      close(descriptor);
      descriptor = -1;
      return false;
    }
  }
  close(source);
  copyPath = "/proc/self/fd/" + std::to_string(descriptor);
  return true;
}

}  // namespace

bool loadSideB(Side &b, const Side &a, std::string &error) {
  if (b.path == a.path) return b.session.load(b.path, error);
  void *already = dlopen(b.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (already == nullptr) return b.session.load(b.path, error);
  dlclose(already);
  int descriptor = -1;
  std::string copyPath;
  if (!privateCopy(b.path, descriptor, copyPath, error)) return false;
  const bool loaded = b.session.load(copyPath, error);
  close(descriptor);  // the loader holds its own mapping
  return loaded;
}

}  // namespace hosttool::compare
