/*
 * Reads a log's name and its age from each path, groups the files by that name, and sorts first
 * within the groups and then the groups themselves. Time stamps decide only between groups, never
 * inside one. The work is done on indexes into files, and rotations is filled in the same order,
 * so one index serves both.
 */
#include "log_order.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>

namespace logorder {
namespace {

// Where a file stands among the rotations of its log.
struct Rotation {
  std::string name;  // the live log's path, shared by all its rotations
  // The first sort key: within one name, dated files come before numbered ones, and the live log
  // ends the group.
  int kind = 0;      // 0: dated, 1: numbered, 2: the live log
  int64_t age = 0;   // dated: the date (older is smaller); numbered: -N
};

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Rotation rotationOf(const std::string &path) {
  std::string_view name = path;
  constexpr std::string_view gzip = ".gz";
  const size_t slash = name.rfind('/');
  const size_t baseBegin = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view stem = name;
  if (stem.size() > baseBegin + gzip.size() && stem.substr(stem.size() - gzip.size()) == gzip) {
    stem.remove_suffix(gzip.size());
  }
  const size_t dot = stem.rfind('.');
  // The limit of six digits also keeps std::stoll in range. A longer tail is no rotation number:
  // "host.log.20240105" goes on to the dash test and ends as a live log of its own.
  if (dot != std::string_view::npos && dot > baseBegin && allDigits(stem.substr(dot + 1)) &&
      stem.size() - dot - 1 <= 6) {
    // Negated so that ascending order is oldest first: "host.log.3.gz" gives -3, ahead of -1 for
    // "host.log.1".
    return {std::string(stem.substr(0, dot)), 1, -std::stoll(std::string(stem.substr(dot + 1)))};
  }
  // dateext: -YYYYMMDD, or -YYYYMMDDHH for hourly rotation.
  const size_t dash = stem.rfind('-');
  if (dash != std::string_view::npos && dash > baseBegin && allDigits(stem.substr(dash + 1))) {
    const std::string_view date = stem.substr(dash + 1);
    if (date.size() == 8 || date.size() == 10) {
      // A daily date is scaled to the hourly form so both compare: 20240105 becomes 2024010500,
      // ahead of 2024010501.
      const int64_t value = std::stoll(std::string(date)) * (date.size() == 8 ? 100 : 1);
      return {std::string(stem.substr(0, dash)), 0, value};
    }
  }
  // The whole path is the name here, ending included, so "host.log.gz" is not grouped with
  // "host.log".
  return {path, 2, 0};
}

}  // namespace

std::vector<size_t> oldestFirst(const std::vector<LogFile> &files) {
  struct Group {
    size_t firstGiven = 0;
    std::optional<int64_t> earliest;
    std::vector<size_t> members;
  };
  std::vector<Rotation> rotations;
  rotations.reserve(files.size());
  std::map<std::string, size_t> groupOf;
  std::vector<Group> groups;
  for (size_t index = 0; index < files.size(); ++index) {
    rotations.push_back(rotationOf(files[index].path));
    // When the name is already known, emplace changes nothing and found leads to the existing
    // group; otherwise the index stored is that of the group pushed next.
    const auto [found, added] = groupOf.emplace(rotations.back().name, groups.size());
    if (added) groups.push_back(Group{index, std::nullopt, {}});
    Group &group = groups[found->second];
    group.members.push_back(index);
    const std::optional<int64_t> &stamp = files[index].firstStamp;
    if (stamp && (!group.earliest || *stamp < *group.earliest)) group.earliest = stamp;
  }
  for (Group &group : groups) {
    // Ties, such as "host.log.1" and "host.log.1.gz", keep the order given.
    std::stable_sort(group.members.begin(), group.members.end(), [&](size_t left, size_t right) {
      return std::tie(rotations[left].kind, rotations[left].age) <
             std::tie(rotations[right].kind, rotations[right].age);
    });
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group &left, const Group &right) {
    if (left.earliest && right.earliest) return *left.earliest < *right.earliest;
    // At most one side has a stamp here, and that side goes first.
    if (left.earliest != right.earliest) return left.earliest.has_value();
    return left.firstGiven < right.firstGiven;
  });
  std::vector<size_t> order;
  order.reserve(files.size());
  for (const Group &group : groups) order.insert(order.end(), group.members.begin(), group.members.end());
  return order;
}

}  // namespace logorder
