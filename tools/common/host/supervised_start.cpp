/*
 * Turns the supervision options into settings and carries what each side said at start-up through
 * to the summary. collectStartupComplaints runs once a side's session has started, adding to one
 * caller-owned vector both the session's own complaints and the mismatches settingsTakenInPart
 * finds between the parameters given and the logged settings line. stopsForStartupComplaints then
 * reads that vector to decide whether to go on, and the keptGoing functions repeat it in the
 * summary. The vector is the only state passed between these steps, and each side's entries must
 * stay together in it.
 */
#include "supervised_start.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "complain.h"
#include "html_page.h"
#include "plugin_opening.h"
#include "scenario.h"

namespace hosttool {
namespace {

const OptionSpec messageTimeoutOption{"message-timeout",
                                      '\0',
                                      Argument::value,
                                      "SECONDS",
                                      PathRole::none,
                                      "a plug-in's call that takes longer is named as hung and the\ncommand stopped "
                                      "with status 2 (default 10; 0: no limit)"};
const OptionSpec keepGoingOption{
    "keep-going", '\0',           Argument::none,
    "",           PathRole::none, "screen even when a plug-in complained at start-up (said\nso in the summary)"};

// The opening of the settings line msgsieve.so logs at start-up, and how each
// of its settings is named there.
constexpr std::string_view settingsOpening = "msgsieve version ";
struct KnownSetting {
  const char *keyword;  // as a parameter names it
  const char *shown;    // as the settings line names it
  bool number;          // maxblowthru; the others are on or off
};
// The two names can differ, as for friendfinder: the shown one is searched for exactly as spelled,
// and a setting whose shown name the line lacks is skipped silently.
constexpr KnownSetting knownSettings[] = {{"log", "log", false},
                                          {"page", "page", false},
                                          {"debugextendedinfo", "debugextendedinfo", false},
                                          {"friendfinder", "frienfinder", false},
                                          {"maxblowthru", "maxblowthru", true}};

std::string lowered(std::string text) {
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char &character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return text;
}

// The value the settings line shows for shown ("maxblowthru 100, ..."), or empty.
std::string shownValue(const std::string &line, const std::string &shown) {
  // A hit counts only as a whole word, with the line's start or a space before it and a space
  // after it; otherwise the search resumes one character on. In "log on, page off", page is found
  // at 8, its value starts at 13 and runs to the line's end, giving "off".
  for (size_t at = line.find(shown); at != std::string::npos; at = line.find(shown, at + 1)) {
    const bool starts = at == 0 || line[at - 1] == ' ';
    const size_t value = at + shown.size();
    if (!starts || value >= line.size() || line[value] != ' ') continue;
    const size_t end = line.find_first_of(", ", value + 1);
    return line.substr(value + 1, end == std::string::npos ? std::string::npos : end - value - 1);
  }
  return {};
}

}  // namespace

// The handler keeps a reference to options, so options must outlive the rows.
std::vector<OptionRow> supervisionRows(SupervisionOptions &options) {
  return {{&messageTimeoutOption,
           [&options](const GivenOption &given) {
             // strtod sets errno only on failure, so an older error would otherwise reject a good
             // number.
             errno = 0;
             char *end = nullptr;
             const double seconds = std::strtod(given.value.c_str(), &end);
             // An empty value needs its own test: strtod would give 0 with end at the terminator,
             // which would pass as no limit. "10s" fails on *end, "nan" on isfinite, and the
             // ceiling is 365 days.
             if (given.value.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0 ||
                 seconds > 86400 * 365) {
               complainOfValue(messageTimeoutOption, given, "write a number of seconds, 0 for no limit");
               return false;
             }
             options.settings.messageTimeout = seconds;
             return true;
           }},
          flagRow(keepGoingOption, options.keepGoing)};
}

std::vector<std::string> settingsTakenInPart(const std::string &settingsLine, const Parameters &parameters) {
  std::vector<std::string> found;
  if (settingsLine.rfind(settingsOpening, 0) != 0) return found;
  for (const KnownSetting &setting : knownSettings) {
    // The last value given is the one that counts.
    const std::string *given = nullptr;
    // Bound by reference, so that given points into parameters and stays valid after the loop.
    for (const auto &[key, value] : parameters) {
      if (lowered(key) == setting.keyword) given = &value;
    }
    if (given == nullptr) continue;
    const std::string taken = shownValue(settingsLine, setting.shown);
    if (taken.empty()) continue;
    // A number must match as text, so "0100" shown as 100 is reported too. An on/off setting is
    // only checked for being one of the two words, in any case, not compared with what was taken.
    const bool asGiven = setting.number ? *given == taken : lowered(*given) == "on" || lowered(*given) == "off";
    // A maxblowthru the plug-in refused is its own complaint ("bad maxblowthru").
    const bool refused = setting.number && std::strtol(given->c_str(), nullptr, 10) <= 0;
    if (asGiven || refused) continue;
    found.push_back(std::string(setting.keyword) + " " + scenario::escaped(*given) + " was taken as " + taken);
  }
  return found;
}

void collectStartupComplaints(const Session &session, const std::string &side,
                              std::vector<StartupComplaint> &complaints) {
  warnOfStartupComplaints(session, side);
  for (const std::string &complaint : session.startupComplaints()) {
    complaints.push_back({side, scenario::escaped(complaint)});
  }
  for (const std::string &part : settingsTakenInPart(session.settingsLine(), session.parameters())) {
    std::string warning = "warning: " + side;
    warning += " took a setting in part at start-up: ";
    warning += part;
    complain(warning);
    complaints.push_back({side, part});
  }
}

bool stopsForStartupComplaints(const std::vector<StartupComplaint> &complaints, bool keepGoing,
                               const char *nothingDone) {
  if (complaints.empty() || keepGoing) return false;
  // Comparing the ends is enough only because each side's complaints are adjacent; the empty case
  // has returned already, so front and back exist.
  const bool oneSide = complaints.front().side == complaints.back().side;
  complain((oneSide ? complaints.front().side : std::string("a side")) + " complained at start-up: " + nothingDone +
           " (--keep-going screens anyway)");
  return true;
}

std::string keptGoingText(const std::vector<StartupComplaint> &complaints) {
  std::string text;
  for (const StartupComplaint &complaint : complaints) {
    text += "went on (--keep-going) after " + complaint.side + " complained at start-up: " + complaint.text + "\n";
  }
  return text;
}

document::Value keptGoingDocument(const std::vector<StartupComplaint> &complaints) {
  document::Value list = document::Value::list();
  for (const StartupComplaint &complaint : complaints) {
    document::Value one = document::Value::object();
    one.add("side", document::Value::text(complaint.side));
    one.add("complaint", document::Value::text(complaint.text));
    list.push(std::move(one));
  }
  return list;
}

void printSummary(const document::Printer &printer, std::FILE *page, const document::Value &document,
                  const std::vector<StartupComplaint> &complaints) {
  printer.print(document);
  if (page != nullptr) {
    html::writePage(page, document);
    std::fflush(page);
  }
  // When notes go to another stream, this text is not written at all; without complaints it is
  // empty and prints nothing.
  if (printer.noteStream() == stdout) std::fputs(keptGoingText(complaints).c_str(), stdout);
  // A worker can end through _exit, which drops whatever stdio still buffers, so the summary is
  // flushed here.
  std::fflush(stdout);
}

}  // namespace hosttool
