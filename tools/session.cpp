#include "session.h"

namespace hosttool {
namespace {

constexpr std::string_view rejectedMarker = " rejected, ";
constexpr std::string_view quotedRejectedMarker = "' rejected, ";
constexpr std::string_view tracePrefix = "NOT: ";
constexpr std::string_view logReportPrefix = "Message '";
constexpr std::string_view pageReportPrefix = "Message ";

}  // namespace

bool reportedReason(const standin::Event &event, std::string_view &reason) {
  const std::string_view text = event.text;
  size_t marker = std::string_view::npos;
  if (event.kind == standin::EventKind::log && text.substr(0, logReportPrefix.size()) == logReportPrefix) {
    marker = text.find(quotedRejectedMarker, logReportPrefix.size());
    if (marker != std::string_view::npos) ++marker;
  } else if (event.kind == standin::EventKind::wizardPage &&
             text.substr(0, pageReportPrefix.size()) == pageReportPrefix) {
    marker = text.rfind(rejectedMarker);
  }
  if (marker == std::string_view::npos) return false;
  reason = text.substr(marker + rejectedMarker.size());
  return true;
}

namespace {

// Whether a conversion's output may begin with character. A number begins
// with a digit of its base, or a space of padding, or a sign where it has
// one; a string, a character, an error text or an unusual form may begin with
// anything.
bool conversionMayBeginWith(char conversion, char character) {
  const bool digit = character >= '0' && character <= '9';
  const bool padding = character == ' ';
  const bool sign = character == '+' || character == '-';
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
      return digit || padding || sign;
    case 'o':
      return (character >= '0' && character <= '7') || padding;
    case 'x':
      return digit || (character >= 'a' && character <= 'f') || padding;
    case 'X':
      return digit || (character >= 'A' && character <= 'F') || padding;
    case 'p':
      return character == '0' || character == '(' || padding;
    case 'e':
    case 'f':
    case 'g':
    case 'a':
      return digit || padding || sign || character == 'i' || character == 'n';
    case 'E':
    case 'F':
    case 'G':
    case 'A':
      return digit || padding || sign || character == 'I' || character == 'N';
    default:
      return true;
  }
}

// A flag, a digit of the width or precision, or a length modifier.
bool isModifier(char character) {
  switch (character) {
    case '-':
    case '+':
    case ' ':
    case '#':
    case '.':
    case 'h':
    case 'l':
    case 'L':
    case 'q':
    case 'j':
    case 'z':
    case 't':
      return true;
    default:
      return character >= '0' && character <= '9';
  }
}

}  // namespace

bool formatMayBegin(const char *format, std::string_view prefix) {
  if (format == nullptr) return true;
  size_t matched = 0;
  for (const char *at = format; matched < prefix.size(); ++at) {
    if (*at == '\0') return false;
    if (*at != '%') {
      if (*at != prefix[matched]) return false;
      ++matched;
      continue;
    }
    ++at;
    if (*at == '%') {
      if (prefix[matched] != '%') return false;
      ++matched;
      continue;
    }
    // Flags, width, precision and length, then the conversion; a '*' or a
    // positional '$' stops the skip and counts as unknown.
    while (isModifier(*at)) ++at;
    return conversionMayBeginWith(*at, prefix[matched]);
  }
  return true;
}

Session::Session() {
  standin::resetHost();
  standin::setRecording(standin::Recording::none);
  listen();
}

Session::~Session() {
  stop();
  standin::unloadPlugin(plugin_);
  standin::setEventListener(nullptr, nullptr);
}

bool Session::load(const std::string &path, std::string &error) { return standin::loadPlugin(path, plugin_, error); }

void Session::listen() { standin::setEventListener(&Session::onEvent, this, &Session::wantsEvent); }

void Session::setPrinter(EventPrinter printer, void *context) {
  printer_ = printer;
  printerContext_ = context;
}

void Session::addParameter(std::string key, std::string value) {
  parameters_.emplace_back(std::move(key), std::move(value));
}

void Session::start() {
  if (started_ || plugin_.initialize == nullptr) return;
  // The first string is the host's own name, which the plug-in skips.
  std::vector<std::string> strings{"msgsieve-host"};
  for (const auto &[key, value] : parameters_) {
    strings.push_back(key);
    strings.push_back(value);
  }
  std::vector<char *> vector;
  vector.reserve(strings.size() + 1);
  for (std::string &text : strings) vector.push_back(text.data());
  vector.push_back(nullptr);
  storage_ = plugin_.initialize(nullptr, static_cast<int32_t>(strings.size()), vector.data());
  started_ = true;
}

void Session::stop() {
  if (!started_) return;
  plugin_.shutdown(nullptr, storage_);
  storage_ = nullptr;
  started_ = false;
}

// Only a possible report when nobody prints the events.
bool Session::wantsEvent(standin::EventKind kind, const char *format, void *context) {
  const auto *session = static_cast<const Session *>(context);
  if (session->printer_ != nullptr) return true;
  if (kind == standin::EventKind::log) return formatMayBegin(format, logReportPrefix);
  if (kind == standin::EventKind::wizardPage) return formatMayBegin(format, pageReportPrefix);
  return false;
}

void Session::onEvent(const standin::Event &event, void *context) {
  auto *session = static_cast<Session *>(context);
  std::string_view reason;
  if (reportedReason(event, reason) && reason.substr(0, tracePrefix.size()) != tracePrefix) {
    session->reported_ = true;
    session->lastReason_.assign(reason);
  }
  if (session->printer_ != nullptr) session->printer_(event, session->printerContext_);
}

}  // namespace hosttool
