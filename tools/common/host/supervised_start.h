// What run, replay and compare share about the process that loads their
// plug-ins (supervisor.h): the options that bound it (--message-timeout,
// --keep-going), and what a plug-in said at start-up. A side that
// complained, or took a setting only in part, is not the side asked for, so
// the command stops before it screens anything, unless --keep-going says to
// go on anyway; the summary then says so.
#ifndef MSGSIEVE_TOOLS_SUPERVISED_START_H
#define MSGSIEVE_TOOLS_SUPERVISED_START_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "document.h"
#include "options.h"
#include "session.h"
#include "supervisor.h"

namespace hosttool {

struct SupervisionOptions {
  supervision::Settings settings;
  bool keepGoing = false;  // screen even after a start-up complaint
};

std::vector<OptionRow> supervisionRows(SupervisionOptions &options);

// A complaint of one side at start-up, as the warning names it.
struct StartupComplaint {
  std::string side;  // "the plug-in", "side B's plug-in"
  std::string text;
};

// Each parameter the plug-in's settings line shows it took otherwise than
// given ("maxblowthru 1OO was taken as 1"): a value read in part, or an
// on/off value that is neither word. Empty when the plug-in wrote no
// settings line the tool knows.
std::vector<std::string> settingsTakenInPart(const std::string &settingsLine, const Parameters &parameters);

// Warns of each complaint of session at start-up and of each setting it took
// in part, naming side, and adds them to complaints.
void collectStartupComplaints(const Session &session, const std::string &side,
                              std::vector<StartupComplaint> &complaints);

// Whether the command stops for complaints: it does (having said so, "SIDE
// complained at start-up: nothing screened") unless keepGoing.
bool stopsForStartupComplaints(const std::vector<StartupComplaint> &complaints, bool keepGoing,
                               const char *nothingDone = "nothing screened");

// The summary's word that the command went on after complaints: a text line
// and a member of the JSON document ("startup_complaints"), for a summary that
// has complaints; empty otherwise.
std::string keptGoingText(const std::vector<StartupComplaint> &complaints);
document::Value keptGoingDocument(const std::vector<StartupComplaint> &complaints);

// A supervised command's summary written out: the document through the
// printer, the --html page when one is open (page may be null), then the
// word that the command went on after complaints, where the notes go.
void printSummary(const document::Printer &printer, std::FILE *page, const document::Value &document,
                  const std::vector<StartupComplaint> &complaints);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SUPERVISED_START_H
