#include "session.h"

#include <cstring>

#include "report_text.h"

namespace hosttool {
namespace {

constexpr std::string_view rejectedMarker = reporttext::pageMarker;
constexpr std::string_view quotedRejectedMarker = reporttext::refusalLineMarker;
constexpr std::string_view tracePrefix = reporttext::traceTag;
constexpr std::string_view logReportPrefix = reporttext::refusalLineOpening;
constexpr std::string_view pageReportPrefix = reporttext::pageOpening;
static_assert(quotedRejectedMarker.substr(1) == rejectedMarker, "the log line's marker is the page's after a quote");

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

bool isReportFormat(standin::EventKind kind, const char *format) {
  const auto beginsWith = [format](std::string_view prefix) {
    return format != nullptr && std::strncmp(format, prefix.data(), prefix.size()) == 0;
  };
  if (kind == standin::EventKind::log) return beginsWith(logReportPrefix);
  if (kind == standin::EventKind::wizardPage) return beginsWith(pageReportPrefix);
  return false;
}

bool isStartupComplaint(const standin::Event &event) {
  constexpr std::string_view disasterTag = "DISASTER";
  constexpr std::string_view refusedSetting = "bad ";
  constexpr std::string_view notRecording = "recording not started";
  const std::string_view text = event.text;
  return event.kind == standin::EventKind::log &&
         (std::string_view(event.tag).substr(0, disasterTag.size()) == disasterTag ||
          text.substr(0, refusedSetting.size()) == refusedSetting ||
          text.substr(0, notRecording.size()) == notRecording);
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
  startupComplaints_.clear();
  settingsLine_.clear();
  starting_ = true;
  storage_ = plugin_.initialize(nullptr, static_cast<int32_t>(strings.size()), vector.data());
  starting_ = false;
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
  return session->printer_ != nullptr || session->starting_ || isReportFormat(kind, format);
}

void Session::onEvent(const standin::Event &event, void *context) {
  auto *session = static_cast<Session *>(context);
  if (session->starting_ && isStartupComplaint(event)) {
    session->startupComplaints_.push_back(event.tag.substr(0, 8) == "DISASTER" ? event.tag + event.text : event.text);
  } else if (session->starting_ && event.kind == standin::EventKind::log) {
    session->settingsLine_ = event.text;
  }
  std::string_view reason;
  if (reportedReason(event, reason) && reason.substr(0, tracePrefix.size()) != tracePrefix) {
    session->reported_ = true;
    session->lastReason_.assign(reason);
  }
  if (session->printer_ != nullptr) session->printer_(event, session->printerContext_);
}

}  // namespace hosttool
