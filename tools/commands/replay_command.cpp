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
#include "log_stamp.h"
#include "scenario.h"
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

}  // namespace

int replayCapture(const Options &options, const std::string &capturePath) {
  const bool fromStdin = capturePath == "-";
  const std::string sourceName = fromStdin ? "<stdin>" : capturePath;

  // The sender: a plain user unless the command line says otherwise.
  UserRecord *sender = nullptr;
  scenario::Command senderCommand;
  bool noSender = false;
  std::vector<scenario::Command> rooms;
  if (!parseSenderAndRooms(options, noSender, senderCommand, rooms)) return exitBadInput;
  OutputFormat format = OutputFormat::text;
  if (!parseOutputFormat(options, format)) return exitBadInput;

  File input(fromStdin ? stdin : std::fopen(capturePath.c_str(), "rb"));
  if (!input) {
    complain("cannot open " + capturePath + ": " + std::strerror(errno));
    return exitFailure;
  }

  File logFile;  // closed after the session has ended
  Session session;
  if (!openSession(options, session, logFile)) return exitFailure;
  if (!noSender) {
    standin::UserSpec details;
    const scenario::UserFields &fields = senderCommand.fields;
    details.name = senderCommand.name;
    details.operatorBits = fields.operatorBits.value_or(0);
    details.rank = fields.rank.value_or(1);
    details.roomId = fields.roomId.value_or(0);
    details.loggedOn = fields.loggedOn.value_or(0);
    details.userId = fields.userId.value_or(1);
    sender = standin::createUser(details);
    if (rooms.empty()) standin::addRoom(details.roomId, 0);
  }
  for (const scenario::Command &room : rooms) standin::addRoom(room.roomId, room.props);
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each message comes from its recorded sender, set in
  // place in one user record, and (unless it names rooms too) the sender's
  // room is found or not, with its props, as recorded.
  const bool sendersFromRecords = options.senderSpec.empty();
  const bool roomsFromRecords = sendersFromRecords && rooms.empty();
  RecordedSender recorded;
  for (const auto &[key, value] : options.parameters) session.addParameter(key, value);
  session.start();

  capture::Reader reader(input.get());
  Summary summary;
  Progress progress(input.get(), options.showProgress && isatty(STDERR_FILENO) != 0);
  const auto began = std::chrono::steady_clock::now();
  uint64_t messages = 0;
  // A signal that came while the session started stops the replay before
  // its first read, which could wait on a pipe for ever.
  const capture::ReadStatus status = stopRequested() ? capture::ReadStatus::end : reader.forEachRecord([&] {
    const uint32_t type = reader.type();  // before the plug-in could write there
    UserRecord *from = sender;
    if (reader.hasDetails()) {
      const capture::RecordDetails details = reader.details();
      setLogTime(details.receivedMicros);
      if (sendersFromRecords) from = recorded.take(details, roomsFromRecords);
    }
    const ScreenResult verdict = session.screen(from, reader.record());
    if (reader.shrank()) return false;  // bytes of the message were lost while it was screened: not counted
    summary.add(type, verdict);
    ++messages;
    if (progress.shown()) progress.update(messages, reader.bytesRead());
    return !stopRequested();
  });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
  setLogTime(0);  // the lines of the shut-down come at the clock's time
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
    return exitFailure;
  }
  std::fflush(stdout);

  if (const std::string failure = captureReadFailure(reader, status, sourceName); !failure.empty()) {
    complain(failure);
    return exitFailure;
  }
  return logWritten ? exitOk : exitFailure;
}

}  // namespace hosttool
