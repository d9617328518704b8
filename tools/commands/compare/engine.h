// compare's engine: the capture's records through side A and side B (or
// against the live verdicts the capture recorded), counted, and those the
// two treat differently handed to the differences.
#ifndef MSGSIEVE_TOOLS_COMPARE_ENGINE_H
#define MSGSIEVE_TOOLS_COMPARE_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "capture_writer.h"
#include "differences.h"
#include "host_calls.h"
#include "message_copies.h"
#include "progress.h"
#include "sender_table.h"
#include "senders.h"
#include "session.h"
#include "sides.h"

namespace hosttool::compare {

// How a record is compared: the one choice the engine makes, once, when it
// sees the capture's first record (whose version says whether the records
// name their senders).
enum class Way : uint8_t {
  // Side A against what the capture says the screening plug-in did live.
  againstLive,
  // All from one sender: side A screens each record as the reader hands it
  // over, side B a batch of them later, so that the host goes from one side
  // to the other twice a batch rather than twice a message.
  inBatches,
  // Each record to side A and then to side B: records with senders of their
  // own (setting the sender again for side B's batch would cost more than
  // handing the host from one side to the other), --reports (each side's
  // host calls for the message, one after the other), or under
  // AddressSanitizer (each copy a block of exactly its size).
  inTurn,
};

class Comparison {
 public:
  // b null: side B is the live verdicts the capture recorded.
  // senders: side A's verdicts and the differences counted per recorded sender too (null: not).
  Comparison(Side &a, Side *b, const Scene &scene, bool reports, capture::Writer *differing,
             SenderTable *senders = nullptr);
  ~Comparison();
  Comparison(const Comparison &) = delete;
  Comparison &operator=(const Comparison &) = delete;

  // Every record of the capture, until the stop flag is set, the messages
  // so far on the progress line. noVerdicts: against the live verdicts, the
  // capture records none (version 1), or the senders are counted and it
  // names none.
  capture::ReadStatus compareAll(capture::Reader &reader, ProgressMeter &progress, bool &noVerdicts);

  const Totals &totals() const { return totals_; }
  // After the worker ended in a side's call: the totals of the messages both
  // sides had screened, without the open batch or the message at hand.
  Totals comparedSoFar() const;
  const Differences &differences() const { return differences_; }

 private:
  // A record of the open batch: where its message lies in pristine_, and
  // side A's verdict, held until side B's. The batch's records lie in
  // pristine_ as they lay in the capture, back to back, each its prefix (in
  // a version 2 capture) and its message, so that where a record begins in
  // the capture follows from where its copy begins.
  struct Pending {
    uint32_t start;  // the message's first byte in pristine_
    uint32_t size;   // the message's
    Disposition disposition;
    bool otherMessage;
    uint32_t reason;  // refused: the index of its reason in reasons_
  };

  void record(const capture::Reader &reader);
  Way chooseWay(const capture::Reader &reader) const;
  void batched(const capture::Reader &reader);
  void flush();
  void inTurn(const capture::Reader &reader);
  void againstLive(const capture::Reader &reader);
  void keepReason(uint32_t index, std::string_view reason);
  static void heardA(const standin::Event &event, void *context);
  static void heardB(const standin::Event &event, void *context);
  // A message that differs. Apart, so that a message treated the same has
  // nothing to set up.
  [[gnu::noinline]] void differ(const unsigned char *prefix, const unsigned char *message, size_t size, uint64_t offset,
                                const KindKey &key, bool reportsDiffer);

  Side &a_;
  Side *b_;
  const Scene &scene_;
  RecordedSender recorded_;
  UserRecord *current_ = nullptr;  // the sender of the record at hand
  bool reports_;
  bool chosen_ = false;
  Way way_ = Way::inTurn;
  HeldReport held_;
  MatchedReport matched_;
  Totals totals_;
  Differences differences_;
  ByteBlock pristine_;
  std::vector<Pending> pending_;
  uint64_t batchOffset_ = 0;  // where the batch's first record begins in the capture
  size_t prefixSize_ = 0;
  std::vector<std::string> reasons_;  // keep their room from one batch to the next
  uint32_t refusals_ = 0;
  SenderTable *senders_;
};

}  // namespace hosttool::compare

#endif  // MSGSIEVE_TOOLS_COMPARE_ENGINE_H
