/*
 * Turns a comparison's counts, kinds of difference and examples into one document value, and lays
 * that value out as text on standard output. The text printer reads nothing but the document, so a
 * figure reaches the text only once describeComparison, or its caller, has put it under a key.
 * Absent and null keys carry meaning between the two halves: a null sender is nobody, an absent
 * host call means the reports agreed, and a null call means that side made no more. A key changed
 * where it is written must be changed where it is read.
 */
#include "printing.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "document_keys.h"
#include "scenario.h"
#include "sender_table.h"
#include "summary.h"
#include "wording.h"

namespace hosttool::compare {
namespace {

using document::Value;

// The recorded side's outcome, and the sender of a capture whose records
// name their own, are this word in the document.
constexpr char recordedWord[] = "recorded";

// Kept as two-item lists rather than as keys of an object, so that the parameters stay in order;
// describeParameters reads name and value back by position.
Value parametersOf(const Parameters &parameters) {
  Value list = Value::list();
  for (const auto &[name, value] : parameters) {
    // The pair is pushed empty and filled in place through the reference that push returns; the
    // list is not pushed to again until both items are in.
    Value &pair = list.push(Value::list());
    pair.push(Value::text(name));
    pair.push(Value::text(value));
  }
  return list;
}

// Two outcomes can share a verdict word and differ only by a flag: passed and passedOther both say
// "passed". A recorded null does not tell a refusal from a drop, so its verdict names both.
// describeOutcome turns these combinations back into words.
Value outcomeValue(const SideOutcome &side) {
  Value value = Value::object();
  switch (side.outcome) {
    case Outcome::passed:
      return value.with(key::verdict, Value::text("passed"));
    case Outcome::passedOther:
      return value.with(key::verdict, Value::text("passed")).with(key::otherMessage, Value::flag(true));
    case Outcome::refused:
      return value.with(key::verdict, Value::text("refused")).with(key::reason, Value::text(side.reason));
    case Outcome::dropped:
      return value.with(key::verdict, Value::text("dropped"));
    case Outcome::recordedPassed:
      return value.with(key::verdict, Value::text("passed")).with(key::recorded, Value::flag(true));
    case Outcome::recordedNull:
      return value.with(key::verdict, Value::text("refused or dropped")).with(key::recorded, Value::flag(true));
  }
  // Reached only by an outcome the switch does not name; the object is then empty, without a
  // verdict.
  return value;
}

// An example takes one of three shapes, which printExample tells apart by the keys present: no
// host call (the reports agree), a host call alone (they part beyond the calls held as text), or a
// host call with both sides' lines.
Value exampleValue(const Example &example) {
  Value value = Value::object()
                    .with(key::offset, Value::count(example.offset))
                    .with(key::send, example.send.empty() ? Value() : Value::text(example.send));
  Value lines = Value::list();
  for (const std::string &line : example.scenario) lines.push(Value::text(line));
  value.with(key::scenarioLines, std::move(lines));
  if (!example.reportsDiffer) return value;
  const ReportDifference &report = example.report;
  // The index counts from 0 and the document from 1, so index 4 becomes host call 5. When the
  // difference is not known, the index is the number of side A's calls held: 200 held gives 201,
  // and printExample takes the one off again.
  value.with(key::hostCall, Value::count(report.index + 1));
  if (!report.known) return value;
  // An empty line stands for a side that made no more calls. It becomes null rather than empty
  // text, and is printed as "(none)".
  return value.with(key::aCall, report.a.empty() ? Value() : Value::text(report.a))
      .with(key::bCall, report.b.empty() ? Value() : Value::text(report.b));
}

// "passed", "refused: REASON", "passed live", ... of an outcome's description.
std::string describeOutcome(const Value &outcome) {
  // The flags are asked for on outcomes that do not carry them, so this relies on an absent key
  // reading as false. Recorded comes first: a recorded pass reads "passed live", a recorded null
  // "refused or dropped live".
  const std::string &verdict = outcome[key::verdict].textValue();
  if (outcome[key::recorded].flagValue()) return verdict + " live";
  if (outcome[key::otherMessage].flagValue()) return "passed, but another message came back";
  if (outcome.has(key::reason)) return "refused: " + scenario::escaped(outcome[key::reason].textValue());
  return verdict;
}

// Joins the pairs on one line: limit 5 and mode strict read "parameters limit 5 mode strict".
// Names and values are escaped one by one, before they are joined.
std::string describeParameters(const Value &parameters) {
  if (parameters.items().empty()) return "no parameters";
  std::string text = "parameters";
  for (const Value &pair : parameters.items()) {
    text += " " + scenario::escaped(pair.items()[0].textValue()) + " " + scenario::escaped(pair.items()[1].textValue());
  }
  return text;
}

void printExample(const Value &example) {
  // Lines to paste into a scenario as they stand.
  for (const Value &line : example[key::scenarioLines].items()) std::printf("    %s\n", line.textValue().c_str());
  if (!example.has(key::hostCall)) return;
  const uint64_t call = example[key::hostCall].countValue();
  // Without the two lines only the count of agreeing calls is certain: a document value of 201
  // prints "after the first 200".
  if (!example.has(key::aCall)) {
    std::printf("        the host calls differ after the first %llu\n", wide(call - 1));
    return;
  }
  const Value &a = example[key::aCall];
  const Value &b = example[key::bCall];
  std::printf("        A, host call %llu: %s\n", wide(call), a.isNull() ? "(none)" : a.textValue().c_str());
  std::printf("        B, host call %llu: %s\n", wide(call), b.isNull() ? "(none)" : b.textValue().c_str());
}

// Works from the document alone. It prints neither the complete flag nor the errors.
void printComparisonTable(const Value &document) {
  const Value &inputs = document[key::inputs];
  printSide("A", inputs[key::sideA]);
  printSide("B", inputs[key::sideB]);
  const Value &sender = inputs[key::sender];
  if (sender.isNull()) {
    std::printf("sender: nobody\n");
  } else if (sender.textValue() == recordedWord) {
    std::printf("sender: each message's own, as recorded\n");
  } else {
    std::printf("sender: %s\n", sender.textValue().c_str());
  }
  const Value &total = document[key::total];
  const uint64_t messages = total[key::messages].countValue();
  std::printf("%-12s %12llu\n%-12s %12llu\n%-12s %12llu\n", "messages", wide(messages), "same",
              wide(total[key::same].countValue()), "different", wide(total[key::different].countValue()));
  // The split of the different, as the line above it is aligned.
  for (const auto &[name, label] :
       {std::pair{key::newlyRefused, "  newly refused"}, std::pair{key::newlyPassed, "  newly passed"},
        std::pair{key::reasonChanged, "  reason changed"}, std::pair{key::otherChange, "  other"}}) {
    // 16 + 1 + 8 columns end where the 12 + 1 + 12 of the lines above end, so the figures line up
    // although the labels are longer. "  reason changed" fills its 16 columns exactly.
    std::printf("%-16s %8llu\n", label, wide(total[name].countValue()));
  }
  // The key is there only for a comparison against the live verdicts, so its absence is not the
  // same as a count of zero.
  if (total.has(key::notRecorded)) {
    std::printf("%-12s %12llu\n", "not recorded", wide(total[key::notRecorded].countValue()));
  }
  for (const Value &kind : document[key::differences].items()) {
    // The heading's type name comes from the numeric code, not from the type's characters, which
    // the document holds as well.
    const uint64_t count = kind[key::count].countValue();
    std::printf("%s: %s; A: %s; B: %s%s\n",
                scenario::typeName(static_cast<uint32_t>(kind[key::code].countValue())).c_str(),
                counted(count, "message", "messages").c_str(), describeOutcome(kind[key::sideA]).c_str(),
                describeOutcome(kind[key::sideB]).c_str(),
                kind[key::reportsDiffer].flagValue() ? "; the host calls differ" : "");
    for (const Value &example : kind[key::examples].items()) printExample(example);
  }
  // Differing messages counted outside the kinds listed above; the line is left out when there are
  // none.
  if (const uint64_t others = document[key::otherDifferences].countValue(); others != 0) {
    std::printf("(other differences): %s\n", counted(others, "message", "messages").c_str());
  }
  const double seconds = document[key::seconds].secondsValue();
  // A run too short to measure gives a rate of 0 instead of a division by zero. 3000 messages in
  // 1.5 s give 2000.
  const double rate = seconds > 0 ? static_cast<double>(messages) / seconds : 0.0;
  // Grouped, as replay's last line.
  std::printf("%s (%s) in %.3f s: %s messages per second\n", counted(messages, "message", "messages").c_str(),
              counted(document[key::bytes].countValue(), "byte", "bytes").c_str(), seconds,
              grouped(static_cast<uint64_t>(std::llround(rate))).c_str());
}

}  // namespace

// The recorded flag is tested first because a recorded side has neither a plug-in nor parameters
// to read. The sweep's text prints its side A through here too.
void printSide(const char *name, const Value &side) {
  if (side[key::recorded].flagValue()) {
    std::printf("%s: the live verdicts the capture recorded\n", name);
    return;
  }
  std::printf("%s: %s, %s\n", name, scenario::escaped(side[key::plugin].textValue()).c_str(),
              describeParameters(side[key::parameters]).c_str());
}

Value describeComparison(const Naming &naming, const Totals &totals, const Differences &differences, bool complete,
                         uint64_t bytes, double seconds, const std::vector<std::string> &errors) {
  Value files = Value::list();
  files.push(Value::text(naming.capture));
  Value inputs = Value::object().with(key::files, std::move(files));
  // with changes the object it is called on, so its result can be dropped here and chained
  // elsewhere.
  inputs.with(key::sideA, Value::object()
                              .with(key::plugin, Value::text(naming.aPath))
                              .with(key::parameters, parametersOf(naming.aParameters)));
  inputs.with(key::sideB, naming.bRecorded ? Value::object().with(key::recorded, Value::flag(true))
                                           : Value::object()
                                                 .with(key::plugin, Value::text(naming.bPath))
                                                 .with(key::parameters, parametersOf(naming.bParameters)));
  // Recorded senders win over a sender line. With neither, the value is null, which the text
  // prints as "nobody".
  inputs.with(key::sender, naming.sendersRecorded      ? Value::text(recordedWord)
                           : naming.senderLine.empty() ? Value()
                                                       : Value::text(naming.senderLine));
  Value document = Value::object()
                       .with(key::version, Value::count(key::documentVersion))
                       .with(key::command, Value::text("compare"))
                       .with(key::inputs, std::move(inputs));
  Value total = Value::object()
                    .with(key::messages, Value::count(totals.messages))
                    .with(key::same, Value::count(totals.same))
                    .with(key::different, Value::count(totals.different()))
                    .with(key::newlyRefused, Value::count(differences.changed(VerdictChange::newlyRefused)))
                    .with(key::newlyPassed, Value::count(differences.changed(VerdictChange::newlyPassed)))
                    .with(key::reasonChanged, Value::count(differences.changed(VerdictChange::reasonChanged)))
                    .with(key::otherChange, Value::count(differences.changed(VerdictChange::other)));
  // Set only against live verdicts; the text looks for the key to decide whether to print the
  // line.
  if (totals.againstLive) total.with(key::notRecorded, Value::count(totals.notRecorded));
  document.with(key::total, std::move(total));
  Value errorList = Value::list();
  for (const std::string &error : errors) errorList.push(Value::text(error));
  Value kinds = Value::list();
  // One entry for each kind kept, in the container's order, which is also the order the text
  // prints them in.
  for (const auto &[kindKey, kind] : differences.kinds()) {
    Value examples = Value::list();
    for (const Example &example : kind.examples) examples.push(exampleValue(example));
    kinds.push(Value::object()
                   .with(key::type, Value::text(typeCharacters(kindKey.type)))
                   .with(key::code, Value::count(kindKey.type))
                   .with(key::count, Value::count(kind.count))
                   .with(key::sideA, outcomeValue(kindKey.a))
                   .with(key::sideB, outcomeValue(kindKey.b))
                   .with(key::reportsDiffer, Value::flag(kindKey.reportsDiffer))
                   .with(key::examples, std::move(examples)));
  }
  return document.with(key::differences, std::move(kinds))
      .with(key::otherDifferences, Value::count(differences.otherKindsCount()))
      .with(key::complete, Value::flag(complete))
      .with(key::bytes, Value::count(bytes))
      .with(key::seconds, Value::seconds(seconds))
      .with(key::errors, std::move(errorList));
}

// describeComparison does not set the senders, so a caller that wants the table adds them to the
// document before it is printed.
void printComparisonText(const Value &document) {
  printComparisonTable(document);
  if (document.has(key::senders)) std::fputs(senderTableText(document[key::senders]).c_str(), stdout);
}

}  // namespace hosttool::compare
