// The counters served over HTTP for Prometheus, by libmicrohttpd in a thread
// of its own, so that no client can stall the reading of the logs: GET (or
// HEAD) /metrics is the exposition, / a page with a link to it; any other
// path is 404 and any other method 405. Connections are bounded in number
// (in all and per client address), in time and in memory.
#ifndef MSGSIEVE_TOOLS_WATCH_METRICS_SERVER_H
#define MSGSIEVE_TOOLS_WATCH_METRICS_SERVER_H

#include <string>

#include "watch_counters.h"

struct MHD_Daemon;

namespace watch {

inline constexpr unsigned maxConnections = 32;
inline constexpr unsigned maxConnectionsPerAddress = 8;
inline constexpr unsigned connectionTimeoutSeconds = 10;
inline constexpr char defaultMetricsAddress[] = "127.0.0.1";

struct ListenAddress {
  std::string host;  // a numeric IPv4 or IPv6 address
  unsigned port = 0;
};

// ADDRESS:PORT, [IPV6]:PORT, :PORT or PORT (the address 127.0.0.1); false,
// with what is wrong, for another form.
bool parseListenAddress(const std::string &text, ListenAddress &address, std::string &error);

class MetricsServer {
 public:
  MetricsServer(Counters &counters, std::string version) : counters_(counters), version_(std::move(version)) {}
  ~MetricsServer();
  MetricsServer(const MetricsServer &) = delete;
  MetricsServer &operator=(const MetricsServer &) = delete;

  // Listens; false, with the reason, when it cannot.
  bool start(const ListenAddress &address, std::string &error);

  Counters &counters() { return counters_; }
  const std::string &version() const { return version_; }

 private:
  Counters &counters_;
  std::string version_;
  MHD_Daemon *daemon_ = nullptr;
};

}  // namespace watch

#endif  // MSGSIEVE_TOOLS_WATCH_METRICS_SERVER_H
