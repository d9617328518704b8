/*
 * Reads a listen address and serves the counters over HTTP through libmicrohttpd.
 * parseListenAddress lets through only a numeric address, which start relies on when it turns the
 * same text into a socket address. After that, requests reach handle on the library's own thread,
 * with the MetricsServer as context, so handle takes the counters' mutex while it builds the
 * exposition. The counters must outlive the server, whose destructor stops the daemon.
 */
#include "metrics_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "exposition.h"

namespace watch {
namespace {

// The library takes this limit from a variable argument list as a size_t, so the constant must
// keep that type. With 32 connections the pools come to 1 MiB at most.
constexpr size_t connectionMemory = size_t{32} * 1024;
constexpr char indexPage[] =
    "<!DOCTYPE html>\n<html><head><title>msgsieve-host watch</title></head>\n"
    "<body><h1>msgsieve-host watch</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

// The body is copied because handle passes a local string that is gone before the answer is sent.
// MHD_NO makes the library drop the connection.
MHD_Result answer(MHD_Connection *connection, unsigned status, std::string_view body, const char *type,
                  bool withAllow = false) {
  MHD_Response *response =
      MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (withAllow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // Gives up this function's own reference; a queued response is kept by the library until it is
  // sent.
  MHD_destroy_response(response);
  return queued;
}

// The method is tested before the path, so a POST to an unknown path is answered 405 and not 404.
// For HEAD the same response is queued, and the library leaves the body out.
MHD_Result handle(void *context, MHD_Connection *connection, const char *url, const char *method,
                  const char * /*version*/, const char * /*upload*/, size_t * /*uploadSize*/, void ** /*state*/) {
  auto &server = *static_cast<MetricsServer *>(context);
  const std::string_view path(url);
  const bool known = path == "/metrics" || path == "/";
  const std::string_view verb(method);
  if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD) {
    return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are served\n", "text/plain", true);
  }
  if (!known) return answer(connection, MHD_HTTP_NOT_FOUND, "not found: try /metrics\n", "text/plain");
  if (path == "/") return answer(connection, MHD_HTTP_OK, indexPage, "text/html; charset=utf-8");
  std::string body;
  {
    // Held just while the text is built: the log reading waits for the same mutex, so sending
    // stays outside it.
    const std::lock_guard<std::mutex> lock(server.counters().mutex);
    body = exposition(server.counters(), server.version());
  }
  return answer(connection, MHD_HTTP_OK, body, expositionContentType);
}

}  // namespace

// "9100" and ":9100" both give the default address, "[::1]:9100" gives the host ::1, and
// "::1:9100" is refused, because splitting at its last colon leaves colons in the host. address is
// written only on success.
bool parseListenAddress(const std::string &text, ListenAddress &address, std::string &error) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "write [ADDRESS]:PORT for an IPv6 address";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      port = text;
    } else {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (host.find(':') != std::string::npos) {
        error = "write an IPv6 address in brackets: [ADDRESS]:PORT";
        return false;
      }
    }
  }
  if (host.empty()) host = defaultMetricsAddress;
  unsigned long number = 0;
  // At most five characters, all digits, so that stoul can neither throw nor overflow; 99999 gets
  // through here and is caught by the range test.
  bool digits = !port.empty() && port.size() <= 5;
  for (const char character : port) digits = digits && character >= '0' && character <= '9';
  if (digits) number = std::stoul(port);
  if (!digits || number == 0 || number > 65535) {
    error = "the port must be a number from 1 to 65535";
    return false;
  }
  in6_addr six{};
  in_addr four{};
  if (inet_pton(AF_INET, host.c_str(), &four) != 1 && inet_pton(AF_INET6, host.c_str(), &six) != 1) {
    error = "the address must be a numeric IPv4 or IPv6 address";
    return false;
  }
  address.host = host;
  address.port = static_cast<unsigned>(number);
  return true;
}

// Stopping the daemon ends its thread, so no request uses this object afterwards.
MetricsServer::~MetricsServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

bool MetricsServer::start(const ListenAddress &address, std::string &error) {
  sockaddr_in four{};
  sockaddr_in6 six{};
  const sockaddr *where = nullptr;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  if (inet_pton(AF_INET, address.host.c_str(), &four.sin_addr) == 1) {
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<uint16_t>(address.port));
    where = reinterpret_cast<const sockaddr *>(&four);
  } else {
    // The result is not tested: the host must have come through parseListenAddress, so what is not
    // IPv4 is IPv6.
    inet_pton(AF_INET6, address.host.c_str(), &six.sin6_addr);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(static_cast<uint16_t>(address.port));
    where = reinterpret_cast<const sockaddr *>(&six);
    flags |= MHD_USE_IPv6;
  }
  // Cleared so that an older error is not added to the message when the library fails without
  // setting errno.
  errno = 0;
  // The socket address decides both address and port. It points into this function's locals, which
  // is enough because the socket is bound before the call returns.
  daemon_ =
      MHD_start_daemon(flags, static_cast<uint16_t>(address.port), nullptr, nullptr, handle, this, MHD_OPTION_SOCK_ADDR,
                       where, MHD_OPTION_CONNECTION_LIMIT, maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                       maxConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT, connectionTimeoutSeconds,
                       MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    error = std::string("cannot listen on ") + (where == reinterpret_cast<const sockaddr *>(&six) ? "[" : "") +
            address.host + (where == reinterpret_cast<const sockaddr *>(&six) ? "]" : "") + ":" +
            std::to_string(address.port) + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  return true;
}

}  // namespace watch
