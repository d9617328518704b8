/*
 * Gives side B a plug-in object of its own, even when its path leads to a file the loader already
 * holds. loadSideB probes the loader; on a hit, PrivateCopy::make copies the file into a fresh
 * directory beside links to its neighbours, and the session loads that copy. directory_ and
 * entries_ note what was created, so that remove can take down even a half-made copy. Side A must
 * be loaded first, or the probe has nothing to find.
 */
#include "sides.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hosttool::compare {
namespace {

// text with every mention of the private copy's directory replaced by the
// directory of the file the operator named, so that an error names that.
std::string asNamed(std::string text, const std::string &copyDirectory, const std::string &named) {
  const size_t slash = named.rfind('/');
  const std::string namedDirectory = slash == std::string::npos ? "." : named.substr(0, slash);
  // An empty directory would match at every position, so it is excluded; stepping past each
  // replacement keeps the inserted text from being searched again.
  for (size_t at = 0; !copyDirectory.empty() && (at = text.find(copyDirectory, at)) != std::string::npos;) {
    text.replace(at, copyDirectory.size(), namedDirectory);
    at += namedDirectory.size();
  }
  return text;
}

}  // namespace

std::string PrivateCopy::make(const std::string &path, std::string &error) {
  char resolved[PATH_MAX];
  // Links are resolved first, so that the neighbours linked below are those of the real file: for
  // /a/x.so pointing to /b/y.so, the entries of /b.
  if (realpath(path.c_str(), resolved) == nullptr) {
    error = std::strerror(errno);
    return {};
  }
  const std::string original = resolved;
  const size_t slash = original.rfind('/');
  const std::string directory = original.substr(0, slash);
  const std::string name = original.substr(slash + 1);
  const char *temporary = std::getenv("TMPDIR");
  std::string made =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/msgsieve-compare-XXXXXX";
  if (mkdtemp(made.data()) == nullptr) {
    error = std::string("cannot make a private copy: ") + std::strerror(errno);
    return {};
  }
  // Set before copying, so that remove clears the directory when the copy fails.
  directory_ = made;
  if (!copyFile(original, directory_ + "/" + name, error)) return {};
  if (DIR *siblings = opendir(directory.empty() ? "/" : directory.c_str())) {
    while (const dirent *entry = readdir(siblings)) {
      const std::string sibling = entry->d_name;
      if (sibling == "." || sibling == ".." || sibling == name) continue;
      std::string target = directory;
      target.append("/").append(sibling);
      std::string link = directory_;
      link.append("/").append(sibling);
      if (symlink(target.c_str(), link.c_str()) == 0) {
        entries_.push_back(sibling);
      }
    }
    closedir(siblings);
  }
  return directory_ + "/" + name;
}

bool PrivateCopy::copyFile(const std::string &from, const std::string &to, std::string &error) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int target = source < 0 ? -1 : open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  bool good = source >= 0 && target >= 0;
  if (target >= 0) entries_.push_back(to.substr(to.rfind('/') + 1));
  char block[65536];
  ssize_t count = 0;
  while (good && (count = read(source, block, sizeof block)) != 0) {
    if (count < 0 && errno == EINTR) continue;
    good = count > 0 && write(target, block, static_cast<size_t>(count)) == count;
  }
  if (!good) error = std::string("cannot make a private copy: ") + std::strerror(errno);
  if (source >= 0) close(source);
  // close can report a write error held back until now; an earlier error keeps its own text.
  if (target >= 0 && close(target) != 0 && good) {
    error = std::string("cannot make a private copy: ") + std::strerror(errno);
    good = false;
  }
  return good;
}

void PrivateCopy::remove() {
  if (directory_.empty()) return;
  // rmdir takes only an empty directory, so the entries go first; unlink removes a link, not its
  // target.
  for (const std::string &entry : entries_) (void)unlink((directory_ + "/" + entry).c_str());
  (void)rmdir(directory_.c_str());
  directory_.clear();
}

bool loadSideB(Side &b, const Side &a, std::string &error) {
  if (b.path == a.path) return b.session.load(b.path, error);
  // RTLD_NOLOAD loads nothing and returns a handle only for an object already loaded; that handle
  // counts as a reference, hence the dlclose.
  void *already = dlopen(b.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (already == nullptr) return b.session.load(b.path, error);
  dlclose(already);
  const std::string copyPath = b.copyOfFile.make(b.path, error);
  if (copyPath.empty()) return false;
  const bool loaded = b.session.load(copyPath, error);
  if (!loaded) error = asNamed(error, b.copyOfFile.directory(), b.path);
  return loaded;
}

}  // namespace hosttool::compare
