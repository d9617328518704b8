// The summary of replay as printed: described once as a document::Value, then
// written as JSON or laid out as text from that description; and the pieces
// the summaries share.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "document.h"
#include "document_keys.h"
#include "scenario.h"
#include "sender_table.h"
#include "summary.h"
#include "summary_columns.h"
#include "wording.h"

namespace hosttool {
namespace {

using document::Value;

// ---- replay ----

// The counts of a row, added to it.
void addCounts(Value &row, const Counts &counts, bool withReasons) {
  // The chain's result is dropped, so this relies on with changing row itself, not a copy.
  row.with(key::messages, Value::count(counts.messages()))
      .with(key::passed, Value::count(counts.of(Disposition::passed)))
      .with(key::refused, Value::count(counts.of(Disposition::refused)))
      .with(key::dropped, Value::count(counts.of(Disposition::dropped)));
  // The total row is described without reasons. printCountsRow asks it for them all the same, so
  // looking up the absent key has to give an empty list there.
  if (!withReasons) return;
  Value &reasons = row.add(key::reasons, Value::list());
  for (const auto &[reason, count] : counts.refusedBy) {
    reasons.push(Value::object().with(key::reason, Value::text(reason)).with(key::count, Value::count(count)));
  }
}

// The document's first keys: its version, its command and its inputs.
Value documentOf(std::string_view command, const DocumentInputs &inputs) {
  // The order is named only when it is not empty, and the plug-in with its parameters only when
  // withPlugin is set, so a reader of the document must expect those keys to be absent.
  Value files = Value::list();
  for (const std::string &file : inputs.files) files.push(Value::text(file));
  Value named = Value::object().with(key::files, std::move(files));
  if (!inputs.order.empty()) named.with(key::order, Value::text(inputs.order));
  if (inputs.withPlugin) {
    Value parameters = Value::list();
    for (const auto &[name, value] : inputs.parameters) {
      // Each parameter is a two-element list, name then value, rather than a key of an object, so
      // the parameters keep their order and a repeated name keeps its own entry.
      Value &pair = parameters.push(Value::list());
      pair.push(Value::text(name));
      pair.push(Value::text(value));
    }
    named.with(key::plugin, Value::text(inputs.plugin)).with(key::parameters, std::move(parameters));
  }
  return Value::object()
      .with(key::version, Value::count(key::documentVersion))
      .with(key::command, Value::text(std::string(command)))
      .with(key::inputs, std::move(named));
}

Value errorsOf(const std::vector<std::string> &errors) {
  Value list = Value::list();
  for (const std::string &error : errors) list.push(Value::text(error));
  return list;
}

Value describeCounts(const Summary &summary, uint64_t bytes, double seconds, bool complete,
                     const DocumentInputs &inputs, const std::vector<std::string> &errors) {
  Value types = Value::list();
  for (const auto &[type, counts] : summary.byType) {
    // The row is filled through the reference that push returns, before the next push can move the
    // list's elements.
    Value &row = types.push(
        Value::object().with(key::type, Value::text(typeCharacters(type))).with(key::code, Value::count(type)));
    addCounts(row, counts, true);
  }
  Value document = documentOf("replay", inputs).with(key::types, std::move(types));
  // The key is left out when nothing was counted beyond the rows. printCountsText tests for its
  // presence instead of comparing with zero.
  if (summary.otherTypes.messages() != 0) {
    addCounts(document.add(key::otherTypes, Value::object()), summary.otherTypes, true);
  }
  addCounts(document.add(key::total, Value::object()), summary.total(), false);
  return document.with(key::bytes, Value::count(bytes))
      .with(key::seconds, Value::seconds(seconds))
      .with(key::complete, Value::flag(complete))
      .with(key::errors, errorsOf(errors));
}

// A share of total, as "40.0%".
std::string percentOf(uint64_t part, uint64_t total) {
  char text[16];
  // An empty run has no share to compute, so it prints "0.0%" and avoids dividing by zero. With 1
  // of 3 the share is 33.33 and prints as "33.3%".
  const double share = total == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(total);
  std::snprintf(text, sizeof text, "%.1f%%", share);
  return text;
}

// The type row ends its refused column at 12 + 3 * 13 = 51 characters. A reason row reaches the
// same 51 as 4 of indent, 34 of reason, a space and 12 of count, so reason counts stand under the
// refused figures.
void printCountsRow(const std::string &label, const Value &counts) {
  std::printf("%-12s %12llu %12llu %12llu %12llu\n", label.c_str(), wide(counts[key::messages].countValue()),
              wide(counts[key::passed].countValue()), wide(counts[key::refused].countValue()),
              wide(counts[key::dropped].countValue()));
  for (const Value &reason : counts[key::reasons].items()) {
    std::printf("    %-*s %12llu\n", reasonWidth, scenario::escaped(reason[key::reason].textValue()).c_str(),
                wide(reason[key::count].countValue()));
  }
}

// Every figure is read back from the document and none from the Summary, so the text and the JSON
// cannot disagree on a count.
void printCountsText(const Value &document) {
  std::printf("%-12s %12s %12s %12s %12s\n", "type", "messages", "passed", "refused", "dropped");
  for (const Value &row : document[key::types].items()) printCountsRow(typeNameOf(row), row);
  if (document.has(key::otherTypes)) printCountsRow("(other)", document[key::otherTypes]);
  const Value &total = document[key::total];
  printCountsRow("total", total);
  const uint64_t messages = total[key::messages].countValue();
  const double seconds = document[key::seconds].secondsValue();
  // A run too short to measure has zero seconds, and its rate is then given as 0. Otherwise 1500
  // messages in 0.5 s give 3000, printed as "3,000".
  const double rate = seconds > 0 ? static_cast<double>(messages) / seconds : 0.0;
  // The table's columns stay plain numbers, for tools that read them; the
  // last line is grouped, with each disposition's share.
  std::printf("%s (%s) in %.3f s: %s messages per second; %s passed, %s refused, %s dropped\n",
              counted(messages, "message", "messages").c_str(),
              counted(document[key::bytes].countValue(), "byte", "bytes").c_str(), seconds,
              grouped(static_cast<uint64_t>(std::llround(rate))).c_str(),
              percentOf(total[key::passed].countValue(), messages).c_str(),
              percentOf(total[key::refused].countValue(), messages).c_str(),
              percentOf(total[key::dropped].countValue(), messages).c_str());
}

}  // namespace

// The name is derived from the numeric code, which describeCounts stores beside the four
// characters, so nothing has to be parsed back out of text.
std::string typeNameOf(const Value &row) {
  return scenario::typeName(static_cast<uint32_t>(row[key::code].countValue()));
}

Value documentHead(std::string_view command, const DocumentInputs &inputs) { return documentOf(command, inputs); }

Value errorList(const std::vector<std::string> &errors) { return errorsOf(errors); }

Value describeReplay(const Summary &summary, uint64_t bytes, double seconds, bool complete,
                     const DocumentInputs &inputs, const std::vector<std::string> &errors) {
  Value document = describeCounts(summary, bytes, seconds, complete, inputs, errors);
  // The added members go in after the errors, in the order they are held. The senders that
  // printReplayText looks for can reach a replay document only this way, as describeCounts writes
  // no such key.
  for (const auto &[key, value] : summary.added.members()) document.add(key, value);
  return document;
}

void printReplayText(const Value &document) {
  printCountsText(document);
  if (document.has(key::senders)) std::fputs(senderTableText(document[key::senders]).c_str(), stdout);
}

}  // namespace hosttool
