// One plug-in loaded into the stand-in host: its start-up parameters, its
// life from initializeServerPlugin to shutdownServerPlugin, and the verdict on
// each message, told from what came back and what the plug-in reported.
#ifndef MSGSIEVE_TOOLS_SESSION_H
#define MSGSIEVE_TOOLS_SESSION_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_abi.h"
#include "plugin_loader.h"
#include "standin.h"
#include "vocabulary.h"

namespace hosttool {

using EventPrinter = void (*)(const standin::Event &event, void *context);

// A plug-in refusal is known only by its report: the log line
// "Message 'TYPE' rejected, REASON" or the page "Message TYPE from NAME
// rejected, REASON". Reports whose reason begins "NOT: " are traces, not
// refusals. With logging and paging both off a refusal reports nothing and
// looks like a quiet drop.
bool reportedReason(const standin::Event &event, std::string_view &reason);

// Whether format is one a report is written with. The plug-in writes its
// reports with constant formats that begin with the report's own words, so a
// log line or page whose format does not begin so is no report, and the
// replay need not have it formatted.
bool isReportFormat(standin::EventKind kind, const char *format);

// Whether a log line of the plug-in's start-up is a complaint: a line with
// the DISASTER tag, or a setting it refused ("bad keyword in parms: ...",
// "bad maxblowthru: ..."), which leaves the setting at its default, or the
// recorder's "recording not started: ...".
bool isStartupComplaint(const standin::Event &event);

class Session {
 public:
  Session();
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  bool load(const std::string &path, std::string &error);
  // Makes this session the one that hears the host's calls, as each does
  // when it is made: a command that drives two sessions hands the host over
  // before each one starts, screens or stops.
  void listen();
  // Each host call is handed to printer as it happens (null: none).
  void setPrinter(EventPrinter printer, void *context);

  void addParameter(std::string key, std::string value);
  const Parameters &parameters() const { return parameters_; }

  void start();
  void stop();
  // What the plug-in complained of while it started (a parameter it did
  // not take, a plug-in it could not load), as "tag text" for a DISASTER
  // line and the text alone otherwise; cleared by each start.
  const std::vector<std::string> &startupComplaints() const { return startupComplaints_; }
  // The last log line of its start-up that was no complaint: msgsieve.so's
  // settings line, which shows what it took.
  const std::string &settingsLine() const { return settingsLine_; }
  bool started() const { return started_; }
  bool hasStorage() const { return storage_ != nullptr; }

  // Screens one message from sender (null: no user), as the host would.
  // Inline: a replay calls it for every message of the capture.
  ScreenResult screen(UserRecord *sender, MessageRecord *message) {
    if (!started_) start();
    reported_ = false;
    UserRecord *hostPointer = sender;
    MessageRecord *returned = plugin_.handle(&hostPointer, storage_, message);
    ScreenResult verdict;
    if (returned != nullptr) {
      verdict.otherMessage = returned != message;
    } else if (reported_) {
      verdict.disposition = Disposition::refused;
      verdict.reason = lastReason_;
    } else {
      verdict.disposition = Disposition::dropped;
    }
    return verdict;
  }

 private:
  static void onEvent(const standin::Event &event, void *context);
  static bool wantsEvent(standin::EventKind kind, const char *format, void *context);

  standin::LoadedPlugin plugin_;
  Parameters parameters_;
  PluginStorage *storage_ = nullptr;
  bool started_ = false;
  EventPrinter printer_ = nullptr;
  void *printerContext_ = nullptr;
  bool reported_ = false;
  std::string lastReason_;
  bool starting_ = false;
  std::vector<std::string> startupComplaints_;
  std::string settingsLine_;
};

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SESSION_H
