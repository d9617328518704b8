/*
 * Turns the watch's counters into one text of metric families. exposition() writes the families in
 * a fixed order, with family() giving the two header lines and sample() the value lines under
 * them. Label text passes through labelValue(), and the label pairs are joined before sample()
 * puts braces around them. Nothing is kept between calls, so the text depends on the counters and
 * the version alone.
 */
#include "exposition.h"

#include <cinttypes>
#include <cstdio>

namespace watch {

std::string labelValue(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Going character by character over the input keeps an added backslash from being escaped again:
  // a"b becomes a\"b, and a single backslash becomes two.
  for (const char character : text) {
    if (character == '\\') {
      escaped += "\\\\";
    } else if (character == '"') {
      escaped += "\\\"";
    } else if (character == '\n') {
      escaped += "\\n";
    } else {
      escaped += character;
    }
  }
  return escaped;
}

namespace {

// Must come before the samples of the same name. The help text is written as it is, so it must
// hold no line feed.
void family(std::string &out, const char *name, const char *type, const char *help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// labels is a finished list without braces, its values already escaped. With log="a" and 5 this
// writes name{log="a"} 5; with an empty list the braces are left out.
void sample(std::string &out, const char *name, const std::string &labels, uint64_t value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

std::string logLabel(const LogFigures &log) { return "log=\"" + labelValue(log.name) + "\""; }

std::string secondsText(int64_t micros) {
  char text[48];
  // The remainder is padded to six digits, without which the fraction would be wrong: 1000005
  // microseconds give 1.000005 and not 1.5.
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, micros / 1000000, micros % 1000000);
  return text;
}

}  // namespace

std::string exposition(const Counters &counters, std::string_view version) {
  std::string out;
  family(out, "msgsieve_refusals_total", "counter",
         "Refusals the plug-in reported in the logs, per type code and reason (others folded into \"other\").");
  // The index of a series stands for a pair of type and reason, which seriesType and seriesReason
  // take apart again. Pairs without refusals are skipped, so the output holds the combinations
  // that have occurred.
  for (size_t series = 0; series < counters.refusals.size(); ++series) {
    if (counters.refusals[series] == 0) continue;
    const std::string labels = "type=\"" + labelValue(watchlabels::typeLabel(watchlabels::seriesType(series))) +
                               "\",reason=\"" +
                               labelValue(watchlabels::reasonLabel(watchlabels::seriesReason(series))) + "\"";
    sample(out, "msgsieve_refusals_total", labels, counters.refusals[series]);
  }
  family(out, "msgsieve_traces_total", "counter", "Extended-info traces the plug-in reported in the logs.");
  sample(out, "msgsieve_traces_total", {}, counters.traces);
  family(out, "msgsieve_incomplete_reports_total", "counter",
         "Reports whose dump could not be read back (cut short, damaged, or without their report line).");
  sample(out, "msgsieve_incomplete_reports_total", {}, counters.incomplete);
  family(out, "msgsieve_foreign_report_lines_total", "counter",
         "Lines that hold a report's text without the plug-in's tag before it.");
  // The logs are gone through again for each family, because the format wants all the lines of one
  // metric together.
  for (const LogFigures &log : counters.logs)
    sample(out, "msgsieve_foreign_report_lines_total", logLabel(log), log.untagged);
  family(out, "msgsieve_undated_reports_total", "counter", "Reports without a time stamp the tool reads.");
  for (const LogFigures &log : counters.logs) sample(out, "msgsieve_undated_reports_total", logLabel(log), log.undated);
  family(out, "msgsieve_log_lines_total", "counter", "Lines read of each log.");
  for (const LogFigures &log : counters.logs) sample(out, "msgsieve_log_lines_total", logLabel(log), log.lines);
  family(out, "msgsieve_log_bytes_total", "counter", "Bytes read of each log.");
  for (const LogFigures &log : counters.logs) sample(out, "msgsieve_log_bytes_total", logLabel(log), log.bytes);
  family(out, "msgsieve_log_rotations_total", "counter",
         "Rotations seen of each log: renamed (a new file in its place) or truncated (copy and truncate).");
  for (const LogFigures &log : counters.logs) {
    // Both kinds of rotation share one metric and differ in the how label, so they can be added up
    // or told apart.
    sample(out, "msgsieve_log_rotations_total", logLabel(log) + ",how=\"renamed\"", log.renamed);
    sample(out, "msgsieve_log_rotations_total", logLabel(log) + ",how=\"truncated\"", log.truncated);
  }
  family(out, "msgsieve_log_read_errors_total", "counter", "Times a log could not be opened or read.");
  for (const LogFigures &log : counters.logs)
    sample(out, "msgsieve_log_read_errors_total", logLabel(log), log.readErrors);
  family(out, "msgsieve_log_open", "gauge",
         "1 while a file of the log is open and followed, 0 while it is waited for.");
  for (const LogFigures &log : counters.logs) sample(out, "msgsieve_log_open", logLabel(log), log.open ? 1 : 0);
  // Until a refusal has come there is no time to give, so the whole family is left out; a 0 would
  // read as 1970.
  if (counters.lastRefusalMicros) {
    family(out, "msgsieve_last_refusal_timestamp_seconds", "gauge",
           "When the last refusal came: its line's time stamp, or when it was read.");
    // Written directly, since sample() takes whole numbers.
    out += "msgsieve_last_refusal_timestamp_seconds " + secondsText(*counters.lastRefusalMicros) + "\n";
  }
  family(out, "msgsieve_watch_start_time_seconds", "gauge", "When this watch started, since the epoch.");
  out += "msgsieve_watch_start_time_seconds " + secondsText(counters.startMicros) + "\n";
  family(out, "msgsieve_build_info", "gauge", "The version of msgsieve-host that counts; always 1.");
  // The information is in the label; the value is just a constant 1.
  sample(out, "msgsieve_build_info", "version=\"" + labelValue(version) + "\"", 1);
  return out;
}

}  // namespace watch
