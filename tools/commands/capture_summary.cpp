#include "capture_summary.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "document_keys.h"
#include "scenario.h"
#include "summary.h"
#include "time_text.h"
#include "wording.h"

namespace hosttool {
namespace {

constexpr double microsPerSecond = 1e6;

}  // namespace

void SenderSet::insert(uint32_t stored) {
  if (stored == 0) {
    if (!holdsMinusOne_ && !full_) {
      holdsMinusOne_ = true;
      ++size_;
    }
    return;
  }
  if (slots_.empty()) slots_.assign(1024, 0);
  const size_t mask = slots_.size() - 1;
  for (size_t slot = slotOf(stored, slots_.size());; slot = (slot + 1) & mask) {
    if (slots_[slot] == stored) return;
    if (slots_[slot] == 0) {
      if (size_ >= summaryMaxSenders) {
        full_ = true;
        return;
      }
      slots_[slot] = stored;
      ++size_;
      if (size_ * 2 > slots_.size()) grow();
      return;
    }
  }
}

void SenderSet::grow() {
  std::vector<uint32_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const uint32_t stored : old) {
    if (stored == 0) continue;
    size_t slot = slotOf(stored, slots_.size());
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = stored;
  }
}

void SenderSet::addAll(const SenderSet &other) {
  if (other.holdsMinusOne_) insert(0);
  for (const uint32_t stored : other.slots_) {
    if (stored != 0) insert(stored);
  }
  full_ = full_ || other.full_;
}

void SpanSummary::absorb(const SpanSummary &later, uint64_t gapMicros) {
  records += later.records;
  bytes += later.bytes;
  untimed += later.untimed;
  backwards += later.backwards;
  senders.addAll(later.senders);
  nobody = nobody || later.nobody;
  rooms = 0;
  for (size_t word = 0; word < roomsSeen.size(); ++word) {
    roomsSeen[word] |= later.roomsSeen[word];
    rooms += static_cast<uint64_t>(std::popcount(roomsSeen[word]));
  }
  for (size_t verdict = 0; verdict < verdicts.size(); ++verdict) verdicts[verdict] += later.verdicts[verdict];
  anyDetails = anyDetails || later.anyDetails;
  for (const auto &[type, count] : later.typeSlots) {
    if (count != 0) addType(type, count);
  }
  if (later.typeZero != 0) addType(0, later.typeZero);
  if (later.firstMicros == 0) return;
  // The silence between the two, then the later one's own.
  if (lastMicros != 0 && later.firstMicros > lastMicros && later.firstMicros - lastMicros > gapMicros) {
    if (gaps.size() < summaryListedGaps) {
      gaps.push_back({lastMicros, later.firstMicros});
    } else {
      ++moreGaps;
    }
  }
  for (const Gap &gap : later.gaps) {
    if (gaps.size() < summaryListedGaps) {
      gaps.push_back(gap);
    } else {
      ++moreGaps;
    }
  }
  moreGaps += later.moreGaps;
  firstMicros = firstMicros == 0 ? later.firstMicros : std::min(firstMicros, later.firstMicros);
  lastMicros = std::max(lastMicros, later.lastMicros);
  previousMicros = later.previousMicros;
}

void SpanSummary::addTypeApart(uint32_t type, uint64_t count) {
  if (type == 0) {
    typeZero += count;
    return;
  }
  const size_t mask = typeSlots.size() - 1;
  for (size_t slot = slotOf(type, typeSlots.size());; slot = (slot + 1) & mask) {
    if (typeSlots[slot].first == type) {
      typeSlots[slot].second += count;
      return;
    }
    if (typeSlots[slot].first == 0) {
      typeSlots[slot] = {type, count};
      if (++typeCount * 2 > typeSlots.size()) {
        std::vector<std::pair<uint32_t, uint64_t>> old(typeSlots.size() * 2);
        old.swap(typeSlots);
        ++typeBits;
        const size_t wider = typeSlots.size() - 1;
        for (const auto &entry : old) {
          if (entry.first == 0) continue;
          size_t at = slotOf(entry.first, typeSlots.size());
          while (typeSlots[at].first != 0) at = (at + 1) & wider;
          typeSlots[at] = entry;
        }
      }
      return;
    }
  }
}

void SpanSummary::noteGap(uint64_t micros) {
  if (gaps.size() < summaryListedGaps) {
    gaps.push_back({lastMicros, micros});
  } else {
    ++moreGaps;
  }
}

void finishCapture(CaptureSummary &capture, SpanSummary &all, uint64_t gapMicros) {
  if (!capture.addedAlongside) all.absorb(capture.span, gapMicros);
}

namespace {

document::Value describeSpan(const SpanSummary &span) {
  using document::Value;
  Value object = Value::object();
  object.with(key::records, Value::count(span.records)).with(key::bytes, Value::count(span.bytes));
  std::vector<std::pair<uint32_t, uint64_t>> types;
  for (const auto &entry : span.typeSlots) {
    if (entry.first != 0) types.push_back(entry);
  }
  if (span.typeZero != 0) types.emplace_back(0, span.typeZero);
  std::sort(types.begin(), types.end(), [](const auto &one, const auto &other) {
    return one.second != other.second ? one.second > other.second : one.first < other.first;
  });
  Value typeRows = Value::list();
  uint64_t otherCount = 0;
  for (size_t index = 0; index < types.size(); ++index) {
    if (index >= summaryTopTypes) {
      otherCount += types[index].second;
      continue;
    }
    typeRows.push(Value::object()
                      .with(key::type, Value::text(typeCharacters(types[index].first)))
                      .with(key::code, Value::count(types[index].first))
                      .with(key::count, Value::count(types[index].second)));
  }
  object.with(key::types, std::move(typeRows))
      .with(key::otherTypes, Value::object()
                                 .with(key::types, Value::count(types.size() - std::min(types.size(), summaryTopTypes)))
                                 .with(key::count, Value::count(otherCount)));
  if (!span.anyDetails) return object;
  const bool timed = span.firstMicros != 0;
  object
      .with(key::first,
            timed ? Value::text(timeText(static_cast<int64_t>(span.firstMicros), TimeForm::isoMicros)) : Value())
      .with(key::firstMicros, timed ? Value::count(span.firstMicros) : Value())
      .with(key::last,
            timed ? Value::text(timeText(static_cast<int64_t>(span.lastMicros), TimeForm::isoMicros)) : Value())
      .with(key::lastMicros, timed ? Value::count(span.lastMicros) : Value())
      .with(key::duration,
            timed ? Value::seconds(static_cast<double>(span.lastMicros - span.firstMicros) / microsPerSecond) : Value())
      .with(key::untimed, Value::count(span.untimed))
      .with(key::backwards, Value::count(span.backwards))
      .with(key::senders, Value::object()
                              .with(key::distinct, Value::count(span.senders.size() + (span.nobody ? 1U : 0U)))
                              .with(key::nobody, Value::flag(span.nobody))
                              .with(key::pastLimit, Value::flag(span.senders.full())))
      .with(key::rooms, Value::count(span.rooms))
      .with(key::verdicts, Value::object()
                               .with(key::passed, Value::count(span.verdicts[0]))
                               .with(key::nullVerdict, Value::count(span.verdicts[1]))
                               .with(key::unrecorded, Value::count(span.verdicts[2])));
  Value gaps = Value::list();
  for (const SpanSummary::Gap &gap : span.gaps) {
    gaps.push(
        Value::object()
            .with(key::from, Value::text(timeText(static_cast<int64_t>(gap.fromMicros), TimeForm::isoMicros)))
            .with(key::fromMicros, Value::count(gap.fromMicros))
            .with(key::to, Value::text(timeText(static_cast<int64_t>(gap.toMicros), TimeForm::isoMicros)))
            .with(key::toMicros, Value::count(gap.toMicros))
            .with(key::seconds, Value::seconds(static_cast<double>(gap.toMicros - gap.fromMicros) / microsPerSecond)));
  }
  return object.with(key::gaps, std::move(gaps)).with(key::otherGaps, Value::count(span.moreGaps));
}

std::string byteOrderName() { return std::endian::native == std::endian::little ? "little-endian" : "big-endian"; }

std::string secondsText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f s", seconds);
  return text;
}

void printSpan(std::FILE *out, const document::Value &span) {
  const auto row = [out](const char *label, const std::string &text) {
    std::fprintf(out, "    %-14s %s\n", label, text.c_str());
  };
  if (span.has(key::first)) {
    if (span[key::first].isNull()) {
      row("times", "none recorded");
    } else {
      row("first", span[key::first].textValue());
      row("last", span[key::last].textValue());
      row("duration", secondsText(span[key::duration].secondsValue()));
    }
    if (span[key::untimed].countValue() != 0) {
      row("untimed", counted(span[key::untimed].countValue(), "record", "records") + " without a time");
    }
    if (span[key::backwards].countValue() != 0) {
      row("backwards", counted(span[key::backwards].countValue(), "record", "records") +
                           " stamped before the record read before it");
    }
    const document::Value &senders = span[key::senders];
    row("senders", std::string(senders[key::pastLimit].flagValue() ? "at least " : "") +
                       grouped(senders[key::distinct].countValue()) +
                       (senders[key::nobody].flagValue() ? " (nobody among them)" : ""));
    row("rooms", grouped(span[key::rooms].countValue()));
  }
  std::string types;
  for (const document::Value &type : span[key::types].items()) {
    if (!types.empty()) types += ", ";
    types += scenario::typeName(static_cast<uint32_t>(type[key::code].countValue())) + " " +
             grouped(type[key::count].countValue());
  }
  const document::Value &others = span[key::otherTypes];
  if (others[key::types].countValue() != 0) {
    types += ", " + counted(others[key::types].countValue(), "other type", "other types") + " " +
             grouped(others[key::count].countValue());
  }
  row("types", types.empty() ? std::string("none") : types);
  if (span.has(key::verdicts)) {
    const document::Value &verdicts = span[key::verdicts];
    row("live verdicts", grouped(verdicts[key::passed].countValue()) + " passed, " +
                             grouped(verdicts[key::nullVerdict].countValue()) + " null, " +
                             grouped(verdicts[key::unrecorded].countValue()) + " unrecorded");
    const std::vector<document::Value> &gaps = span[key::gaps].items();
    for (const document::Value &gap : gaps) {
      row("gap", gap[key::from].textValue() + " to " + gap[key::to].textValue() + " (" +
                     secondsText(gap[key::seconds].secondsValue()) + ")");
    }
    if (span[key::otherGaps].countValue() != 0) {
      row("gap", "and " + counted(span[key::otherGaps].countValue(), "more", "more"));
    }
  }
}

}  // namespace

document::Value describeCaptureSummary(const std::vector<std::string> &files,
                                       const std::vector<CaptureSummary> &captures, const SpanSummary &all,
                                       uint64_t read, uint64_t gapMicros, bool complete,
                                       const std::vector<std::string> &errors) {
  using document::Value;
  DocumentInputs inputs;
  inputs.files = files;
  Value document = documentHead("records", inputs);
  document.with(key::gap, Value::seconds(static_cast<double>(gapMicros) / microsPerSecond));
  Value list = Value::list();
  for (const CaptureSummary &capture : captures) {
    Value object =
        Value::object()
            .with(key::file, Value::text(capture.file))
            .with(key::version, capture.version != 0 ? Value::count(capture.version) : Value())
            .with(key::byteOrder, capture.version == capture_format::version2 ? Value::text(byteOrderName()) : Value())
            .with(key::fileBytes, Value::count(capture.fileBytes))
            .with(key::wholeEnd, Value::flag(capture.cut.empty()))
            .with(key::end, capture.cut.empty() ? Value() : Value::text(capture.cut));
    const Value span = describeSpan(capture.span);
    for (const auto &[name, member] : span.members()) object.with(name, member);
    list.push(std::move(object));
  }
  document.with(key::captures, std::move(list)).with(key::all, describeSpan(all));
  document.with(key::total,
                Value::object().with(key::read, Value::count(read)).with(key::selected, Value::count(all.records)));
  return document.with(key::complete, Value::flag(complete)).with(key::errors, errorList(errors));
}

void printCaptureSummary(std::FILE *out, const document::Value &document) {
  const std::vector<document::Value> &captures = document[key::captures].items();
  for (const document::Value &capture : captures) {
    std::string head = capture[key::file].textValue() + ": ";
    if (capture[key::version].isNull()) {
      head += "no capture header read";
    } else {
      head += "version " + std::to_string(capture[key::version].countValue());
      head += capture[key::byteOrder].isNull() ? std::string(" (no file header: this host's byte order)")
                                               : ", " + capture[key::byteOrder].textValue();
    }
    head += ", " + counted(capture[key::records].countValue(), "record", "records") + ", " +
            counted(capture[key::fileBytes].countValue(), "byte", "bytes") + ", ";
    head += capture[key::wholeEnd].flagValue() ? "ends on a whole record" : capture[key::end].textValue();
    std::fprintf(out, "%s\n", head.c_str());
    printSpan(out, capture);
  }
  if (captures.size() > 1) {
    const document::Value &all = document[key::all];
    std::fprintf(out, "all %s: %s, %s\n", counted(captures.size(), "capture", "captures").c_str(),
                 counted(all[key::records].countValue(), "record", "records").c_str(),
                 counted(all[key::bytes].countValue(), "byte", "bytes").c_str());
    printSpan(out, all);
  }
  const document::Value &total = document[key::total];
  if (total[key::selected].countValue() != total[key::read].countValue()) {
    std::fprintf(out, "%s summed (of %s read)\n",
                 counted(total[key::selected].countValue(), "record", "records").c_str(),
                 grouped(total[key::read].countValue()).c_str());
  }
}

}  // namespace hosttool
