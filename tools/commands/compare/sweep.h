// compare --sweep: one capture read once, through side A and one side B per
// value of one setting, each side B side A's parameters with that setting's
// value; a row per value with the split of what that value changes.
#ifndef MSGSIEVE_TOOLS_COMPARE_SWEEP_H
#define MSGSIEVE_TOOLS_COMPARE_SWEEP_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture_sequence.h"
#include "options.h"
#include "senders.h"
#include "supervised_start.h"

namespace hosttool::compare {

// What a sweep is asked: the setting and its values, as --sweep KEY V1,V2,...
struct SweepRequest {
  std::string key;
  std::vector<std::string> values;
};

// The values of --sweep's list, or nullopt (having said why) for a list with
// an empty value or one value twice.
std::optional<std::vector<std::string>> sweepValues(const std::string &key, const std::string &list);

// Side A's parameters with key set to value (any earlier value of key gone).
Parameters withSetting(const Parameters &parameters, const std::string &key, const std::string &value);

struct SweepOptions {
  SweepRequest request;
  OutputFormat format = OutputFormat::text;
  SenderOptions senders;
  bool showProgress = true;
  SupervisionOptions supervision;
};

// The sweep, in the supervised worker: 0 when no value changes a verdict,
// 1 when one does, 2 for trouble, as compare's.
// page: --html, opened before the worker begins (null: none).
int sweepCaptures(const CommonOptions &options, const SweepOptions &sweep, CaptureSequence &captures, std::FILE *page);

}  // namespace hosttool::compare

#endif  // MSGSIEVE_TOOLS_COMPARE_SWEEP_H
