/*
 * Writes the contents to a temporary file in the same folder and renames it over path, removing
 * the temporary file when a write, the close or the rename fails.
 */
#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace watch {

bool writeTextfile(const std::string &path, const std::string &contents, std::string &error) {
  // The collector reads only files named *.prom: the new file's name is not.
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  // sizeof counts the closing zero byte too, so name is a complete C string, in which mkostemp
  // replaces the X characters.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int descriptor = mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Counts only, no sender: readable by the collector's user.
  fchmod(descriptor, 0644);
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t wrote = ::write(descriptor, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      ::close(descriptor);
      ::unlink(name.data());
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  // The close is tested before the rename, since a delayed write error may show up only there, and
  // the old file then stays in place.
  if (::close(descriptor) != 0 || ::rename(name.data(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  return true;
}

}  // namespace watch
