#include "session.h"

#include <cstring>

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

// What the first character of a conversion's output may be, or null when
// it may be anything (a string, a character, an error text, an unusual form).
// Padding and the sign flags add a space, '+' or '-' to any number.
const char *firstCharactersOf(char conversion) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
      return " +-0123456789";
    case 'o':
      return " 01234567";
    case 'x':
      return " 0123456789abcdef";
    case 'X':
      return " 0123456789ABCDEF";
    case 'p':
      return " 0(";
    case 'e':
    case 'f':
    case 'g':
    case 'a':
      return " +-0123456789in";
    case 'E':
    case 'F':
    case 'G':
    case 'A':
      return " +-0123456789IN";
    default:
      return nullptr;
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
    const char *first = firstCharactersOf(*at);
    return first == nullptr || std::strchr(first, prefix[matched]) != nullptr;
  }
  return true;
}

Session::Session() {
  standin::resetHost();
  standin::setRecording(standin::Recording::none);
  standin::setEventListener(&Session::onEvent, this, &Session::wantsEvent);
}

Session::~Session() {
  stop();
  standin::unloadPlugin(plugin_);
  standin::setEventListener(nullptr, nullptr);
}

bool Session::load(const std::string &path, std::string &error) { return standin::loadPlugin(path, plugin_, error); }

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
