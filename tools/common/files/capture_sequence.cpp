#include "capture_sequence.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "complain.h"
#include "tool_limits.h"

namespace capture {

std::optional<RingPlace> ringPlace(std::string_view path) {
  if (path == "-") return std::nullopt;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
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
    files.clear();
  }
  return order;
}

}  // namespace capture

namespace hosttool {

std::vector<std::string> captureReadingOrder(const std::vector<std::string> &given) {
  std::vector<std::string> order = capture::readingOrder(given);
  if (order != given) {
    std::string names;
    for (const std::string &path : order) names += " " + path;
    complain("reading the captures oldest first, as the recorder names them:" + names);
  }
  return order;
}

std::string captureReadFailure(const capture::Reader &reader, capture::ReadStatus status,
                               const std::string &sourceName) {
  const std::string offset = std::to_string(reader.recordOffset());
  const uint64_t present = reader.bytesRead() - reader.recordOffset();
  switch (status) {
    case capture::ReadStatus::record:
    case capture::ReadStatus::end:
      return {};
    case capture::ReadStatus::truncated:
      if (reader.fileVersion() == 0) {
        return sourceName + ": the capture ends inside its " + std::to_string(capture_format::fileHeaderSize) +
               "-byte file header (only " + std::to_string(present) + " bytes are there)";
      }
      return sourceName + ": the capture ends inside the record at byte offset " + offset + " (" +
             (present < reader.recordHeadSize()
                  ? "only " + std::to_string(present) + " bytes of its " + std::to_string(reader.recordHeadSize()) +
                        (reader.fileVersion() == 1 ? "-byte header" : "-byte prefix and header") + " are there"
                  : std::to_string(present) + " of its " +
                        std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) +
                        " bytes are there") +
             ")";
    case capture::ReadStatus::oversized:
      return sourceName + ": the record at byte offset " + offset + " claims a payload of " +
             std::to_string(reader.claimedLength()) + " bytes, more than the " +
             std::to_string(limits::maxCapturePayload) + " this host holds";
    case capture::ReadStatus::unsupported:
      if (reader.otherByteOrder()) {
        return sourceName + ": the capture was written on a host of another byte order, which msgsieve-host " +
               "does not read";
      }
      return sourceName + ": a version " + std::to_string(reader.fileVersion()) +
             " capture, which msgsieve-host does not read (it reads versions 1 and 2)";
    case capture::ReadStatus::outOfMemory:
      return sourceName + ": out of memory for the record at byte offset " + offset + " (" +
             std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) + " bytes)";
    case capture::ReadStatus::shrank:
      return sourceName + " shrank while it was read, at byte " + std::to_string(reader.shrankAt());
    case capture::ReadStatus::readError:
      return "cannot read " + sourceName + " at byte offset " + std::to_string(reader.bytesRead()) + ": " +
             std::strerror(reader.readErrorNumber());
  }
  return {};
}

}  // namespace hosttool
