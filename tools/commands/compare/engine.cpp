#include "engine.h"

#include <cstring>

#include "stop.h"
#include "supervisor.h"

namespace hosttool::compare {

// The sides as the supervisor's note numbers them.
constexpr int8_t sideA = 0;
constexpr int8_t sideB = 1;
namespace {

// How many bytes of whole records each side screens in a batch: small
// enough that the records and both sides' copies stay in the core's cache.
constexpr size_t batchBytes = size_t{64} << 10U;

uint32_t typeOf(const unsigned char *bytes) {
  uint32_t type = 0;
  std::memcpy(&type, bytes, sizeof type);
  return type;
}

}  // namespace

Comparison::Comparison(Side &a, Side *b, const Scene &scene, bool reports, capture::Writer *differing,
                       SenderTable *senders)
    : a_(a),
      b_(b),
      scene_(scene),
      reports_(reports && b != nullptr),
      matched_(held_),
      differences_(scene, differing),
      senders_(senders) {
  totals_.againstLive = b_ == nullptr;
  if (reports_) {
    a_.session.setPrinter(&Comparison::heardA, this);
    b_->session.setPrinter(&Comparison::heardB, this);
  }
  a_.session.listen();
}

Comparison::~Comparison() {
  if (reports_) {
    a_.session.setPrinter(nullptr, nullptr);
    b_->session.setPrinter(nullptr, nullptr);
  }
}

capture::ReadStatus Comparison::compareAll(capture::Reader &reader, ProgressMeter &progress, bool &noVerdicts) {
  noVerdicts = false;
  const capture::ReadStatus status = reader.forEachRecord([&] {
    if ((b_ == nullptr || senders_ != nullptr) && !reader.hasDetails()) {
      noVerdicts = true;
      return false;
    }
    // A record the file no longer holds whole is not compared.
    if (reader.shrank()) return false;
    record(reader);
    progress.update(totals_.messages, reader.bytesRead());
    return !stopRequested();
  });
  // After the last record: the batch still open goes to side B.
  if (way_ == Way::inBatches) flush();
  return status;
}

Totals Comparison::comparedSoFar() const {
  Totals compared = totals_;
  uint64_t open = 0;  // counted, but not yet through both sides
  const supervision::Note &note = supervision::note;
  if (way_ == Way::inBatches) {
    open = pending_.size() + (note.side == sideA ? 1 : 0);
    if (note.side == sideB) {
      for (size_t index = 0; index < pending_.size(); ++index) {
        if (batchOffset_ + pending_[index].start - prefixSize_ == note.offset) open = pending_.size() - index;
      }
    }
  } else if (note.side != supervision::noSide) {
    open = 1;
  }
  compared.messages -= open < compared.messages ? open : compared.messages;
  return compared;
}

Way Comparison::chooseWay(const capture::Reader &reader) const {
  if (b_ == nullptr) return Way::againstLive;
  const bool fromRecords = scene_.sendersFromRecords && reader.hasDetails();
  // Counted per sender, each message's verdicts are wanted as it is read.
  return reports_ || capture::holdsEachRecordApart || fromRecords || senders_ != nullptr ? Way::inTurn : Way::inBatches;
}

void Comparison::record(const capture::Reader &reader) {
  if (!chosen_) [[unlikely]] {
    way_ = chooseWay(reader);
    chosen_ = true;
  }
  current_ = scene_.sender;
  if (scene_.sendersFromRecords && reader.hasDetails())
    current_ = recorded_.take(reader.details(), scene_.roomsFromRecords);
  ++totals_.messages;
  switch (way_) {
    case Way::againstLive:
      againstLive(reader);
      break;
    case Way::inBatches:
      batched(reader);
      break;
    case Way::inTurn:
      inTurn(reader);
      break;
  }
}

void Comparison::batched(const capture::Reader &reader) {
  if (pending_.empty()) {
    a_.session.listen();
    batchOffset_ = reader.recordOffset();
    prefixSize_ = reader.hasDetails() ? size_t{capture_format::recordPrefixSize} : 0;
  }
  const size_t size = reader.size();
  pristine_.append(reader.prefix(), prefixSize_, reader.bytes(), size);
  const auto start = static_cast<uint32_t>(pristine_.size() - size);
  const unsigned char *const kept = pristine_.data() + start;
  supervision::noteRecord(sideA, kept, size, prefixSize_ != 0 ? kept - prefixSize_ : nullptr, reader.recordOffset());
  const ScreenResult a = a_.session.screen(current_, reader.record());
  supervision::noteScreened();
  // Field by field into its place: a record put together on the stack and
  // copied would be read back wider than it was written, which stalls.
  Pending &pending = pending_.emplace_back();
  pending.start = start;
  pending.size = static_cast<uint32_t>(size);
  pending.disposition = a.disposition;
  pending.otherMessage = a.otherMessage;
  if (a.disposition == Disposition::refused) [[unlikely]] {
    keepReason(refusals_, a.reason);
    pending.reason = refusals_++;
  }
  if (pristine_.size() >= batchBytes) flush();
}

void Comparison::flush() {
  if (pending_.empty()) return;
  unsigned char *const copy = b_->copy.hold(pristine_.data(), pristine_.size());
  b_->session.listen();
  for (const Pending &pending : pending_) {
    const unsigned char *const kept = pristine_.data() + pending.start;
    supervision::noteRecord(sideB, kept, pending.size, prefixSize_ != 0 ? kept - prefixSize_ : nullptr,
                            batchOffset_ + pending.start - prefixSize_);
    const ScreenResult b = b_->session.screen(scene_.sender, asRecord(copy + pending.start));
    supervision::noteScreened();
    ScreenResult a{pending.disposition, {}, pending.otherMessage};
    if (a.disposition == Disposition::refused) [[unlikely]]
      a.reason = reasons_[pending.reason];
    if (sameVerdict(a, b)) [[likely]] {
      ++totals_.same;
      continue;
    }
    const unsigned char *const message = pristine_.data() + pending.start;
    differ(prefixSize_ != 0 ? message - prefixSize_ : nullptr, message, pending.size,
           batchOffset_ + pending.start - prefixSize_, KindKey{typeOf(message), outcomeOf(a), outcomeOf(b), false},
           false);
  }
  pending_.clear();
  pristine_.clear();
  refusals_ = 0;
  a_.session.listen();
}

// Each message to side A and then to side B, each on a copy of its own,
// with every host call each makes, or under AddressSanitizer each copy in
// a block of exactly its size.
void Comparison::inTurn(const capture::Reader &reader) {
  const unsigned char *const message = reader.bytes();
  const size_t size = reader.size();
  if (reports_) held_.begin();
  a_.session.listen();
  supervision::noteRecord(sideA, message, size, reader.prefix(), reader.recordOffset());
  const ScreenResult a = a_.session.screen(current_, asRecord(a_.copy.hold(message, size)));
  if (reports_) matched_.begin();
  if (senders_ != nullptr)
    senders_->addRecorded(reader.prefix(), a.disposition, a.reason, reader.details().receivedMicros);
  b_->session.listen();
  supervision::noteSide(sideB);
  const ScreenResult b = b_->session.screen(current_, asRecord(b_->copy.hold(message, size)));
  supervision::noteScreened();
  const bool sameReports = !reports_ || matched_.same();
  if (sameVerdict(a, b) && sameReports) [[likely]] {
    ++totals_.same;
    return;
  }
  // A kind of its own when only the host calls tell the sides apart; a
  // verdict that differs brings other calls with it.
  const KindKey key{typeOf(message), outcomeOf(a), outcomeOf(b), sameVerdict(a, b)};
  if (senders_ != nullptr) senders_->noteDifference(changeOf(key));
  differ(reader.prefix(), message, size, reader.recordOffset(), key, !sameReports);
}

// Side A on its copy of the message, against what the capture says the
// screening plug-in did live: passed, or refused or dropped (a null).
void Comparison::againstLive(const capture::Reader &reader) {
  const unsigned char *const message = reader.bytes();
  const size_t size = reader.size();
  supervision::noteRecord(sideA, message, size, reader.prefix(), reader.recordOffset());
  const ScreenResult a = a_.session.screen(current_, asRecord(a_.copy.hold(message, size)));
  supervision::noteScreened();
  const capture::RecordDetails details = reader.details();
  if (senders_ != nullptr) senders_->addRecorded(reader.prefix(), a.disposition, a.reason, details.receivedMicros);
  const capture_format::LiveVerdict live = details.liveVerdict;
  if (live == capture_format::liveVerdictUnknown) {
    ++totals_.notRecorded;
    return;
  }
  const bool livePassed = live == capture_format::liveVerdictPassed;
  if (livePassed == (a.disposition == Disposition::passed)) [[likely]] {
    ++totals_.same;
    return;
  }
  const KindKey key{
      typeOf(message), outcomeOf(a), {livePassed ? Outcome::recordedPassed : Outcome::recordedNull, {}}, false};
  if (senders_ != nullptr) senders_->noteDifference(changeOf(key));
  differ(reader.prefix(), message, size, reader.recordOffset(), key, false);
}

void Comparison::keepReason(uint32_t index, std::string_view reason) {
  if (index == reasons_.size()) {
    reasons_.emplace_back(reason);
  } else {
    reasons_[index].assign(reason);
  }
}

void Comparison::heardA(const standin::Event &event, void *context) {
  auto *comparison = static_cast<Comparison *>(context);
  std::string line;
  if (heardLine(event, line)) comparison->held_.add(std::move(line));
}

void Comparison::heardB(const standin::Event &event, void *context) {
  auto *comparison = static_cast<Comparison *>(context);
  std::string line;
  if (heardLine(event, line)) comparison->matched_.add(std::move(line));
}

void Comparison::differ(const unsigned char *prefix, const unsigned char *message, size_t size, uint64_t offset,
                        const KindKey &key, bool reportsDiffer) {
  differences_.add(prefix, message, size, offset, key, reportsDiffer ? &matched_ : nullptr);
}

}  // namespace hosttool::compare
