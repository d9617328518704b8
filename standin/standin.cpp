#include "standin.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "records.h"

namespace standin {
namespace {

struct HostState {
  std::vector<Event> events;
  Recording recording = Recording::all;
  EventListener listener = nullptr;
  void *listenerContext = nullptr;
  EventFilter filter = nullptr;
  std::FILE *logFile = nullptr;
  bool allocationFailing = false;
  int32_t liveAllocations = 0;
  std::vector<std::unique_ptr<unsigned char[]>> users;
  std::map<const UserRecord *, int32_t> ranks;
  std::map<int32_t, std::unique_ptr<unsigned char[]>> rooms;
  // The rooms with the low identifiers a host numbers its rooms by, indexed
  // as a host's own array would be; the map owns them and holds the rest.
  static constexpr int32_t indexedRoomCount = 1024;
  RoomRecord *indexedRooms[indexedRoomCount] = {};
  Event scratch{EventKind::log, nullptr, {}, {}, 0, 0};  // see emitFormattedEvent
  bool scratchInUse = false;
};

// Inlined: every host service starts here, the null sink of the benchmarks too.
[[gnu::always_inline]] inline HostState &state() {
  static HostState hostState;
  return hostState;
}

// Who takes an event: the recording, the listener, or both. Worked out
// before the event is built, so that an event nobody takes costs nothing.
struct Audience {
  bool recorded = false;
  bool heard = false;
  bool any() const { return recorded || heard; }
};

[[gnu::always_inline]] inline Audience audienceOf(EventKind kind, const char *format = nullptr) {
  const HostState &host = state();
  Audience audience;
  audience.recorded = host.recording == Recording::all;
  audience.heard =
      host.listener != nullptr && (host.filter == nullptr || host.filter(kind, format, host.listenerContext));
  return audience;
}

void emit(Event &&event, Audience audience) {
  HostState &host = state();
  if (audience.heard) {
    host.listener(event, host.listenerContext);
  }
  if (audience.recorded) {
    host.events.push_back(std::move(event));
  }
}

// Whether format converts nothing but strings, each a bare "%s" (a "%%" aside).
bool takesOnlyStrings(const char *format) {
  for (const char *at = std::strchr(format, '%'); at != nullptr; at = std::strchr(at + 2, '%')) {
    if (at[1] != 's' && at[1] != '%') {
      return false;
    }
  }
  return true;
}

// The host's own formatting of what the plug-in asked for, into text (which
// keeps its room). A format of strings alone, as the plug-in's reports are,
// is put together here as vsnprintf would (a null string as "(null)", as
// glibc prints it) at a fraction of the cost.
__attribute__((format(printf, 2, 0))) void formatTextInto(std::string &text, const char *format,
                                                          std::va_list arguments) {
  text.clear();
  if (takesOnlyStrings(format)) {
    const char *at = format;
    for (const char *percent = std::strchr(at, '%'); percent != nullptr; percent = std::strchr(at, '%')) {
      text.append(at, percent);
      if (percent[1] == '%') {
        text += '%';
      } else {
        const char *argument = va_arg(arguments, const char *);  // NOLINT(clang-analyzer-valist.Uninitialized)
        text += argument != nullptr ? argument : "(null)";
      }
      at = percent + 2;
    }
    text += at;
    return;
  }
  std::va_list copy;
  va_copy(copy, arguments);
  char small[512];
  const int needed = std::vsnprintf(small, sizeof small, format, copy);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(copy);
  if (needed < 0) {
    return;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    text.assign(small, static_cast<size_t>(needed));
    return;
  }
  text.assign(static_cast<size_t>(needed) + 1, '\0');
  (void)std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(needed));
}

// An event built for the listener alone goes in the host's scratch event,
// whose strings keep their room from one event to the next: a replay hears
// a report line for every refusal, and need not allocate for each.
__attribute__((format(printf, 5, 0))) void emitFormattedEvent(EventKind kind, const UserRecord *user, const char *tag,
                                                              Audience audience, const char *format,
                                                              std::va_list arguments) {
  HostState &host = state();
  // A listener that calls a service in turn gets an event of its own.
  if (!audience.recorded && !host.scratchInUse) {
    host.scratchInUse = true;
    Event &scratch = host.scratch;
    scratch.kind = kind;
    scratch.user = user;
    scratch.tag.assign(tag != nullptr ? tag : "");
    formatTextInto(scratch.text, format, arguments);
    scratch.first = 0;
    scratch.second = 0;
    host.listener(scratch, host.listenerContext);  // only the listener takes it
    host.scratchInUse = false;
    return;
  }
  Event event{kind, user, tag != nullptr ? tag : "", {}, 0, 0};
  formatTextInto(event.text, format, arguments);
  emit(std::move(event), audience);
}

// A private message or a page: formatted and handed on, unless nobody listens.
__attribute__((format(printf, 3, 0))) void emitFormatted(EventKind kind, const UserRecord *user, const char *format,
                                                         std::va_list arguments) {
  const Audience audience = audienceOf(kind, format);
  if (!audience.any()) {
    return;
  }
  emitFormattedEvent(kind, user, nullptr, audience, format, arguments);
}

// The stand-in's own chat encoding: each byte XORed with a key that rolls on.
unsigned char keyAt(size_t index) { return static_cast<unsigned char>(0xA5U + 29U * index); }

// The key repeats every 256 bytes; a table of one period, with the start of
// the next after it so that any word of key lies in one piece, lets the
// decoding XOR a word at a time, so the host's part of an encoded chat costs
// little beside the plug-in's in the benchmarks.
constexpr size_t keyPeriod = 256;
constexpr size_t keyWord = sizeof(uint64_t);
struct KeyTable {
  unsigned char bytes[keyPeriod + keyWord];
};
constexpr KeyTable makeKeyTable() {
  KeyTable table{};
  for (size_t index = 0; index < keyPeriod + keyWord; ++index) {
    table.bytes[index] = static_cast<unsigned char>(0xA5U + 29U * index);
  }
  return table;
}
constexpr KeyTable keyTable = makeKeyTable();

void applyKeyWord(const unsigned char *source, char *destination, size_t index) {
  uint64_t word = 0;
  uint64_t key = 0;
  std::memcpy(&word, source + index, keyWord);
  std::memcpy(&key, keyTable.bytes + index % keyPeriod, keyWord);
  word ^= key;
  std::memcpy(destination + index, &word, keyWord);
}

void applyKey(const unsigned char *source, char *destination, size_t count) {
  if (count < keyWord) {
    for (size_t index = 0; index < count; ++index) {
      destination[index] = static_cast<char>(source[index] ^ keyAt(index));
    }
    return;
  }
  for (size_t index = 0; index + keyWord <= count; index += keyWord) {
    applyKeyWord(source, destination, index);
  }
  // The last word again, ending at the end: the bytes it shares with the one
  // before come out the same, since the text is never decoded in place.
  applyKeyWord(source, destination, count - keyWord);
}

template <typename T>
void writeField(unsigned char *record, uint32_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

void resetHost() {
  HostState &host = state();
  host.events.clear();
  host.recording = Recording::all;
  host.listener = nullptr;
  host.listenerContext = nullptr;
  host.filter = nullptr;
  host.logFile = nullptr;
  host.allocationFailing = false;
  host.users.clear();
  host.ranks.clear();
  host.rooms.clear();
  std::fill(std::begin(host.indexedRooms), std::end(host.indexedRooms), nullptr);
}

void setRecording(Recording recording) { state().recording = recording; }

void setEventListener(EventListener listener, void *context, EventFilter filter) {
  state().listener = listener;
  state().listenerContext = context;
  state().filter = filter;
}

void setLogFile(std::FILE *file) { state().logFile = file; }

const std::vector<Event> &events() { return state().events; }

std::vector<Event> takeEvents() {
  std::vector<Event> taken;
  taken.swap(state().events);
  return taken;
}

void clearEvents() { state().events.clear(); }

void setAllocationFailure(bool failing) { state().allocationFailing = failing; }

int32_t liveAllocations() { return state().liveAllocations; }

UserRecord *createUser(const UserSpec &details) {
  auto record = std::make_unique<unsigned char[]>(records::userRecordSize);
  std::memset(record.get(), 0, records::userRecordSize);
  writeField(record.get(), records::operatorBitsOffset, details.operatorBits);
  writeField(record.get(), records::loggedOnOffset, details.loggedOn);
  writeField(record.get(), records::userIdOffset, details.userId);
  writeField(record.get(), records::roomIdOffset, details.roomId);
  const size_t nameLength = details.name.size() < 31 ? details.name.size() : 31;
  record[records::nameOffset] = static_cast<unsigned char>(nameLength);
  std::memcpy(record.get() + records::nameOffset + 1, details.name.data(), nameLength);
  auto *user = reinterpret_cast<UserRecord *>(record.get());
  state().ranks[user] = details.rank;
  state().users.push_back(std::move(record));
  return user;
}

void setRawName(UserRecord *user, const unsigned char (&field)[32]) {
  std::memcpy(reinterpret_cast<unsigned char *>(user) + records::nameOffset, field, sizeof field);
}

void setRank(UserRecord *user, int32_t rank) { state().ranks[user] = rank; }

void setOperatorBits(UserRecord *user, uint8_t bits) {
  writeField(reinterpret_cast<unsigned char *>(user), records::operatorBitsOffset, bits);
}

void setLoggedOn(UserRecord *user, uint16_t loggedOn) {
  writeField(reinterpret_cast<unsigned char *>(user), records::loggedOnOffset, loggedOn);
}

RoomRecord *addRoom(int32_t roomId, uint16_t propCount) {
  auto record = std::make_unique<unsigned char[]>(records::roomRecordSize);
  std::memset(record.get(), 0, records::roomRecordSize);
  writeField(record.get(), records::propCountOffset, propCount);
  auto *room = reinterpret_cast<RoomRecord *>(record.get());
  HostState &host = state();
  if (roomId >= 0 && roomId < HostState::indexedRoomCount) {
    host.indexedRooms[roomId] = room;
  }
  host.rooms[roomId] = std::move(record);
  return room;
}

std::vector<unsigned char> encodeChatText(std::string_view plain) {
  std::vector<unsigned char> encoded(plain.size());
  for (size_t index = 0; index < plain.size(); ++index) {
    encoded[index] = static_cast<unsigned char>(static_cast<unsigned char>(plain[index]) ^ keyAt(index));
  }
  return encoded;
}

}  // namespace standin

using standin::Event;
using standin::EventKind;

extern "C" {

void *NewPtrClear(int32_t byteCount) {
  standin::HostState &host = standin::state();
  void *block = nullptr;
  if (!host.allocationFailing && byteCount >= 0) {
    block = std::calloc(1, byteCount == 0 ? 1 : static_cast<size_t>(byteCount));
  }
  if (block != nullptr) {
    ++host.liveAllocations;
  }
  if (const standin::Audience audience = standin::audienceOf(EventKind::allocation); audience.any()) {
    standin::emit(Event{EventKind::allocation, nullptr, {}, {}, byteCount, block != nullptr ? 1 : 0}, audience);
  }
  return block;
}

void DisposePtr(void *block) {
  if (block != nullptr) {
    --standin::state().liveAllocations;
  }
  std::free(block);
  if (const standin::Audience audience = standin::audienceOf(EventKind::release); audience.any()) {
    standin::emit(Event{EventKind::release, nullptr, {}, {}, 0, 0}, audience);
  }
}

void FormattedLogMessage(UserRecord *user, const char *tag, const char *format, ...) {
  standin::HostState &host = standin::state();
  // The benchmarks' null sink: this test is all a log line costs them.
  if (host.recording == standin::Recording::none && host.listener == nullptr && host.logFile == nullptr) {
    return;
  }
  const standin::Audience audience = standin::audienceOf(EventKind::log, format);
  if (!audience.any() && host.logFile == nullptr) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  if (!audience.any()) {
    // Only the file wants the line: format it straight into the stream.
    (void)std::fputs(tag != nullptr ? tag : "", host.logFile);
    (void)std::fputc(' ', host.logFile);
    (void)std::vfprintf(host.logFile, format, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized)
    (void)std::fputc('\n', host.logFile);
    va_end(arguments);
    return;
  }
  if (host.logFile != nullptr) {
    std::va_list copy;
    va_copy(copy, arguments);
    std::string text;
    standin::formatTextInto(text, format, copy);
    va_end(copy);
    (void)std::fprintf(host.logFile, "%s %s\n", tag != nullptr ? tag : "", text.c_str());
  }
  standin::emitFormattedEvent(EventKind::log, user, tag, audience, format, arguments);
  va_end(arguments);
}

void UserMessage(UserRecord *user, const char *format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  standin::emitFormatted(EventKind::userMessage, user, format, arguments);
  va_end(arguments);
}

void WizGlobalMessage(const char *format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  standin::emitFormatted(EventKind::wizardPage, nullptr, format, arguments);
  va_end(arguments);
}

void LogoffUser(int32_t userID, int32_t reasonCode) {
  if (const standin::Audience audience = standin::audienceOf(EventKind::logoff); audience.any()) {
    standin::emit(Event{EventKind::logoff, nullptr, {}, {}, userID, reasonCode}, audience);
  }
}

int32_t UserRank(UserRecord *user) {
  const auto &ranks = standin::state().ranks;
  const auto found = ranks.find(user);
  const int32_t rank = found != ranks.end() ? found->second : 0;
  if (const standin::Audience audience = standin::audienceOf(EventKind::rankQuery); audience.any()) {
    standin::emit(Event{EventKind::rankQuery, user, {}, {}, rank, 0}, audience);
  }
  return rank;
}

RoomRecord *GetRoom(int32_t roomID) {
  const standin::HostState &host = standin::state();
  RoomRecord *room = nullptr;
  if (roomID >= 0 && roomID < standin::HostState::indexedRoomCount) {
    room = host.indexedRooms[roomID];
  } else {
    const auto found = host.rooms.find(roomID);
    room = found != host.rooms.end() ? reinterpret_cast<RoomRecord *>(found->second.get()) : nullptr;
  }
  if (const standin::Audience audience = standin::audienceOf(EventKind::roomQuery); audience.any()) {
    standin::emit(Event{EventKind::roomQuery, nullptr, {}, {}, roomID, room != nullptr ? 1 : 0}, audience);
  }
  return room;
}

void DecryptCString(const unsigned char *source, char *destination, int32_t byteCount, int32_t flags) {
  const size_t count = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
  standin::applyKey(source, destination, count);
  destination[count] = '\0';
  if (const standin::Audience audience = standin::audienceOf(EventKind::decrypt); audience.any()) {
    standin::emit(Event{EventKind::decrypt, nullptr, {}, std::string(destination, count), byteCount, flags}, audience);
  }
}

char *PtoCstr(unsigned char *buffer) {
  const size_t length = buffer[0];
  std::memmove(buffer, buffer + 1, length);
  buffer[length] = '\0';
  return reinterpret_cast<char *>(buffer);
}

}  // extern "C"
