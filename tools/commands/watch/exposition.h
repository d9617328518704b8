// The counters in Prometheus's text exposition format (version 0.0.4), as
// /metrics serves them and --textfile writes them for node_exporter.
#ifndef MSGSIEVE_TOOLS_WATCH_EXPOSITION_H
#define MSGSIEVE_TOOLS_WATCH_EXPOSITION_H

#include <string>
#include <string_view>

#include "watch_counters.h"

namespace watch {

inline constexpr char expositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The caller holds counters.mutex.
std::string exposition(const Counters &counters, std::string_view version);

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string labelValue(std::string_view text);

}  // namespace watch

#endif  // MSGSIEVE_TOOLS_WATCH_EXPOSITION_H
