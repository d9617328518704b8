#include "capture_sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <map>
#include <utility>

#include "capture_format.h"

namespace capture {

std::optional<RingPlace> ringPlace(std::string_view path) {
  if (path == "-") return std::nullopt;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // At most 18 digits keep std::stoull in range. "a.10" gives base "a" and 10, while "a.07" stays
  // whole as its own base with number 0.
  const bool numbered = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1) &&
                        dot + 1 < path.size() && path[dot + 1] != '0' && path.size() - dot - 1 <= 18 &&
                        std::all_of(path.begin() + static_cast<std::ptrdiff_t>(dot) + 1, path.end(),
                                    [](char character) { return character >= '0' && character <= '9'; });
  if (!numbered) return RingPlace{std::string(path), 0};
  return RingPlace{std::string(path.substr(0, dot)), std::stoull(std::string(path.substr(dot + 1)))};
}

std::vector<std::string> readingOrder(const std::vector<std::string> &given) {
  // Each ring's files, oldest first; a ring of one file is just that file.
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> rings;
  for (const std::string &path : given) {
    if (const std::optional<RingPlace> place = ringPlace(path)) rings[place->base].emplace_back(place->number, path);
  }
  for (auto &[base, files] : rings) {
    // Compared as numbers, 2 comes before 10; a path given twice stays in twice.
    std::stable_sort(files.begin(), files.end(),
                     [](const auto &left, const auto &right) { return left.first < right.first; });
  }
  std::vector<std::string> order;
  order.reserve(given.size());
  for (const std::string &path : given) {
    const std::optional<RingPlace> place = ringPlace(path);
    if (!place) {
      order.push_back(path);
      continue;
    }
    auto &files = rings[place->base];
    // The ring is read whole where its first file stands.
    for (auto &file : files) order.push_back(std::move(file.second));
    // The strings were moved from, so without this a later member of the ring would put out the
    // group again with spent names.
    files.clear();
  }
  return order;
}

std::optional<Repeated> firstRepeated(const std::vector<std::string> &paths) {
  std::vector<std::pair<std::pair<dev_t, ino_t>, const std::string *>> seen;
  for (const std::string &path : paths) {
    struct stat status {};
    const bool known = path == "-" ? fstat(STDIN_FILENO, &status) == 0 : stat(path.c_str(), &status) == 0;
    if (!known) continue;
    const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
    for (const auto &[earlier, name] : seen) {
      if (earlier == identity) return Repeated{*name, path};
    }
    seen.emplace_back(identity, &path);
  }
  return std::nullopt;
}

std::optional<uint32_t> openingVersion(const std::string &path) {
  if (path == "-") return std::nullopt;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  char opening[sizeof capture_format::magic];
  size_t got = 0;
  while (got < sizeof opening) {
    const ssize_t count = ::read(descriptor, opening + got, sizeof opening - got);
    if (count <= 0) break;
    got += static_cast<size_t>(count);
  }
  ::close(descriptor);
  if (got == 0) return std::nullopt;
  const bool magic = got == sizeof opening && std::memcmp(opening, capture_format::magic, sizeof opening) == 0;
  return magic ? capture_format::version2 : 1U;
}

}  // namespace capture
