#include "replay_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "capture_reader.h"
#include "cli.h"
#include "scenario.h"
#include "senders.h"
#include "summary.h"

namespace hosttool {
namespace {

class Progress {
 public:
  Progress(std::FILE *capture, bool shown) : shown_(shown) {
    struct stat status {};
    if (shown_ && fstat(fileno(capture), &status) == 0 && S_ISREG(status.st_mode)) {
      totalBytes_ = static_cast<uint64_t>(status.st_size);
    }
  }

  bool shown() const { return shown_; }

  void update(uint64_t messages, uint64_t bytes) {
    if (messages % 4096 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    if (totalBytes_ > 0) {
      std::fprintf(stderr, "\r%llu messages, %llu of %llu MB (%llu%%)", wide(messages), wide(bytes >> 20U),
                   wide(totalBytes_ >> 20U), wide(bytes * 100 / totalBytes_));
    } else {
      std::fprintf(stderr, "\r%llu messages, %llu MB", wide(messages), wide(bytes >> 20U));
    }
    std::fflush(stderr);
    drawn_ = true;
  }

  void clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool shown_;
  bool drawn_ = false;
  uint64_t totalBytes_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

struct ReplayOptions {
  SenderOptions senders;
  bool showProgress = true;  // a progress line on a terminal
  OutputFormat format = OutputFormat::text;
};

std::vector<OptionRow> replayRows(ReplayOptions &options) {
  return {senderRow(options.senders), roomRow(options.senders), noProgressRow(options.showProgress),
          formatRow(options.format)};
}

ExitStatus replayCapture(const CommonOptions &options, const ReplayOptions &own, const Operands &operands) {
  const std::string &capturePath = operands[0];
  const bool fromStdin = capturePath == "-";
  const std::string sourceName = fromStdin ? "<stdin>" : capturePath;

  const OutputFormat format = own.format;

  File input(fromStdin ? stdin : std::fopen(capturePath.c_str(), "rb"));
  if (!input) {
    complain("cannot open " + capturePath + ": " + std::strerror(errno));
    return ExitStatus::failure;
  }

  File logFile;  // closed after the session has ended
  Session session;
  if (!openSession(options, session, logFile)) return ExitStatus::failure;
  // The sender: a plain user unless the command line says otherwise.
  UserRecord *const sender = makeCommandLineSender(own.senders).record;
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each message comes from its recorded sender, set in
  // place in one user record, and (unless it names rooms too) the sender's
  // room is found or not, with its props, as recorded.
  const bool sendersFromRecords = !own.senders.named;
  const bool roomsFromRecords = sendersFromRecords && own.senders.rooms.empty();
  RecordedSender recorded;
  for (const auto &[key, value] : options.parameters) session.addParameter(key, value);
  session.start();

  capture::Reader reader(input.get());
  Summary summary;
  Progress progress(input.get(), own.showProgress && isatty(STDERR_FILENO) != 0);
  const auto began = std::chrono::steady_clock::now();
  uint64_t messages = 0;
  // A signal that came while the session started stops the replay before
  // its first read, which could wait on a pipe for ever.
  const capture::ReadStatus status = stopRequested() ? capture::ReadStatus::end : reader.forEachRecord([&] {
    const uint32_t type = reader.type();  // before the plug-in could write there
    UserRecord *from = sender;
    if (sendersFromRecords && reader.hasDetails()) from = recorded.take(reader.details(), roomsFromRecords);
    const ScreenResult verdict = session.screen(from, reader.record());
    if (reader.shrank()) return false;  // bytes of the message were lost while it was screened: not counted
    summary.add(type, verdict);
    ++messages;
    if (progress.shown()) progress.update(messages, reader.bytesRead());
    return !stopRequested();
  });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  session.stop();
  progress.clear();
  // A write that failed has been named when it happened.
  const bool stopped = stopRequested();
  const bool readToTheEnd = status == capture::ReadStatus::end;
  printSummary(summary, reader.bytesRead(), elapsed.count(), format, !stopped && readToTheEnd);
  standin::setLogFile(nullptr);
  const bool logWritten = closeOutput(logFile);
  if (stopped) {
    // Cut short: the summary covers the messages screened before. A JSON
    // document stays one document; the note goes to standard error then.
    std::fprintf(format == OutputFormat::json ? stderr : stdout, "%s after %llu messages\n", stopNote().c_str(),
                 wide(messages));
    return ExitStatus::failure;
  }
  std::fflush(stdout);

  if (const std::string failure = captureReadFailure(reader, status, sourceName); !failure.empty()) {
    complain(failure);
    return ExitStatus::failure;
  }
  return logWritten ? ExitStatus::ok : ExitStatus::failure;
}

constexpr char replayHelp[] =
    "screen a capture of messages (- for standard input) and print\n"
    "a summary per type code";

}  // namespace

const Command &replayCommand() {
  static const Command command =
      makeCommand<ReplayOptions>("replay", "CAPTURE", replayHelp, true, replayRows, replayCapture);
  return command;
}

}  // namespace hosttool
