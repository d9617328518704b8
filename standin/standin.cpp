/*
 * Keeps one process-wide host state and implements the C services on top of it. A service that
 * reports builds an Event only when the listener takes it or recording is on, and emit passes it
 * to the listener before storing it. The setters prepare what the services answer: user and room
 * records are owned by the state, while ranks sit beside them, keyed by record address. resetHost
 * frees those records, so pointers obtained earlier must not be used after it. No lock guards the
 * state, so calls must not overlap between threads.
 */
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
  LogLinePrefix logLinePrefix = nullptr;
  void *logLinePrefixContext = nullptr;
  bool allocationFailing = false;
  int32_t liveAllocations = 0;
  // Each record has its own heap block, so when this vector grows only the owning pointers move
  // and the UserRecord addresses handed out stay valid.
  std::vector<std::unique_ptr<unsigned char[]>> users;
  std::map<const UserRecord *, int32_t> ranks;
  // Every room made, found or not: a room that is not found keeps its record,
  // so that a replay can make it found again without allocating. The rooms
  // with the low identifiers a host numbers its rooms by are held in an
  // array, as a host's own would be; the map holds the rest.
  struct Room {
    std::unique_ptr<unsigned char[]> record;
    bool found = false;
  };
  static constexpr int32_t lowRoomCount = 1024;
  Room lowRooms[lowRoomCount];
  std::map<int32_t, Room> otherRooms;

  Room &roomSlot(int32_t roomId) {
    // Identifiers 0 to 1023 index the array; 1024 and above, and negative ones, go to the map,
    // where operator[] adds an empty Room if there is none. Use this for changing rooms, not for
    // asking about them.
    return roomId >= 0 && roomId < lowRoomCount ? lowRooms[roomId] : otherRooms[roomId];
  }
};

// The one host of the process, as a host's own state is.
HostState hostState;

HostState &state() { return hostState; }

// Whether the listener takes an event of this kind; format is what the
// plug-in passed for a text, and null for the other services.
bool listenerTakes(EventKind kind, const char *format) {
  // The filter is asked only when a listener is set, and it gets the same context pointer as the
  // listener.
  const HostState &host = state();
  return host.listener != nullptr && (host.filter == nullptr || host.filter(kind, format, host.listenerContext));
}

bool recordingAll() { return state().recording == Recording::all; }

// Hands the event to the listener when it takes it, and keeps it when every
// event is recorded.
void emit(Event &&event, bool heard) {
  // heard is the answer the caller already got from listenerTakes, so the filter runs once per
  // event. The listener must come before push_back, which moves the strings out of the event.
  HostState &host = state();
  if (heard) {
    host.listener(event, host.listenerContext);
  }
  if (host.recording == Recording::all) {
    host.events.push_back(std::move(event));
  }
}

// The host's own formatting of what the plug-in asked for.
__attribute__((format(printf, 1, 0))) std::string formatText(const char *format, std::va_list arguments) {
  // vsnprintf uses up the list it is given. The first try therefore works on a copy, and the
  // original is kept for a second pass over longer text.
  std::va_list copy;
  va_copy(copy, arguments);
  char small[512];
  const int needed = std::vsnprintf(small, sizeof small, format, copy);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(copy);
  if (needed < 0) {
    return {};
  }
  // needed leaves out the NUL, so 511 characters still fit in small, while 512 would lose the last
  // one and take the second pass.
  if (static_cast<size_t>(needed) < sizeof small) {
    return std::string(small, static_cast<size_t>(needed));
  }
  // The extra byte is for the NUL vsnprintf writes; the resize below takes it off again.
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  (void)std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<size_t>(needed));
  return text;
}

// A private message or a page: formatted and handed on, unless nobody takes it.
__attribute__((format(printf, 3, 0))) void emitFormatted(EventKind kind, const UserRecord *user, const char *format,
                                                         std::va_list arguments) {
  const bool heard = listenerTakes(kind, format);
  if (heard || recordingAll()) {
    emit(Event{kind, user, {}, formatText(format, arguments), 0, 0}, heard);
  }
}

// The stand-in's own chat encoding: each byte XORed with a key that rolls on.
unsigned char keyAt(size_t index) { return static_cast<unsigned char>(0xA5U + 29U * index); }

// Copies as many bytes as T has, so the argument's type decides the width of the field written.
// memcpy also works where an offset is not aligned for T.
template <typename T>
void writeField(unsigned char *record, uint32_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

// liveAllocations keeps its value: blocks still out are given back through DisposePtr later, and
// starting again from zero would then take the count below it.
void resetHost() {
  HostState &host = state();
  host.events.clear();
  host.recording = Recording::all;
  host.listener = nullptr;
  host.listenerContext = nullptr;
  host.filter = nullptr;
  host.logFile = nullptr;
  host.logLinePrefix = nullptr;
  host.logLinePrefixContext = nullptr;
  host.allocationFailing = false;
  host.users.clear();
  host.ranks.clear();
  for (HostState::Room &room : host.lowRooms) {
    room = HostState::Room{};
  }
  host.otherRooms.clear();
}

void setRecording(Recording recording) { state().recording = recording; }

void setEventListener(EventListener listener, void *context, EventFilter filter) {
  state().listener = listener;
  state().listenerContext = context;
  state().filter = filter;
}

void setLogFile(std::FILE *file) { state().logFile = file; }

void setLogLinePrefix(LogLinePrefix prefix, void *context) {
  state().logLinePrefix = prefix;
  state().logLinePrefixContext = context;
}

const std::vector<Event> &events() { return state().events; }

std::vector<Event> takeEvents() {
  std::vector<Event> taken;
  // The swap leaves the host with an empty list and hands over the events without copying them.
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
  // The name field is 32 bytes, a length byte and up to 31 characters. A name of 40 characters is
  // stored as length 31 and its first 31 characters; the rest is dropped.
  const size_t nameLength = details.name.size() < 31 ? details.name.size() : 31;
  record[records::nameOffset] = static_cast<unsigned char>(nameLength);
  std::memcpy(record.get() + records::nameOffset + 1, details.name.data(), nameLength);
  auto *user = reinterpret_cast<UserRecord *>(record.get());
  // The rank is not part of the record. It is filed under the record's address, which stays the
  // same when ownership moves into users on the next line.
  state().ranks[user] = details.rank;
  state().users.push_back(std::move(record));
  return user;
}

void setRawName(UserRecord *user, const unsigned char (&field)[32]) {
  // field is a reference to an array, so sizeof gives 32; for a plain pointer parameter it would
  // give the size of a pointer.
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
  // Runs first because it creates the record that the next line returns; the slot would otherwise
  // hold null.
  setRoomFound(roomId, true, propCount);
  return reinterpret_cast<RoomRecord *>(state().roomSlot(roomId).record.get());
}

void setRoomFound(int32_t roomId, bool found, uint16_t propCount) {
  HostState &host = state();
  HostState::Room &room = host.roomSlot(roomId);
  if (room.record == nullptr) {
    room.record = std::make_unique<unsigned char[]>(records::roomRecordSize);
    std::memset(room.record.get(), 0, records::roomRecordSize);
  }
  room.found = found;
  // A room that is not found has its count set to 0, so props from an earlier message do not
  // linger in the reused record.
  writeField(room.record.get(), records::propCountOffset, found ? propCount : uint16_t{0});
}

void setUser(UserRecord *user, int32_t userId, uint8_t operatorBits, uint16_t loggedOn, int16_t roomId, int32_t rank,
             const unsigned char (&name)[32]) {
  auto *record = reinterpret_cast<unsigned char *>(user);
  writeField(record, records::operatorBitsOffset, operatorBits);
  writeField(record, records::loggedOnOffset, loggedOn);
  writeField(record, records::userIdOffset, userId);
  writeField(record, records::roomIdOffset, roomId);
  std::memcpy(record + records::nameOffset, name, sizeof name);
  state().ranks[user] = rank;
}

int32_t rankOf(const UserRecord *user) {
  const auto &ranks = state().ranks;
  // find, unlike operator[], adds nothing for a user without a rank, so asking about an unknown or
  // null user gives 0 and leaves the map as it was.
  const auto found = ranks.find(user);
  return found != ranks.end() ? found->second : 0;
}

RoomRecord *findRoom(int32_t roomId) {
  const HostState &host = state();
  const HostState::Room *room = nullptr;
  // Repeats the choice made in roomSlot but looks the map up with find, so a query for an unknown
  // room creates no entry. A record that exists with found off is answered with null too.
  if (roomId >= 0 && roomId < HostState::lowRoomCount) {
    room = &host.lowRooms[roomId];
  } else if (const auto found = host.otherRooms.find(roomId); found != host.otherRooms.end()) {
    room = &found->second;
  }
  return room != nullptr && room->found ? reinterpret_cast<RoomRecord *>(room->record.get()) : nullptr;
}

std::vector<unsigned char> encodeChatText(std::string_view plain) {
  std::vector<unsigned char> encoded(plain.size());
  for (size_t index = 0; index < plain.size(); ++index) {
    // XOR with the same key byte undoes itself, which is why DecryptCString shares keyAt. The key
    // starts at 0xA5 and grows by 29 per byte, modulo 256: 'h' (0x68) at index 0 becomes 0xCD, and
    // 0xCD ^ 0xA5 is 0x68 again.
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
  // A count of 0 still asks for one byte, so that success gives a pointer that is not null. A
  // negative count gives null, and is reported as a failed allocation.
  if (!host.allocationFailing && byteCount >= 0) {
    block = std::calloc(1, byteCount == 0 ? 1 : static_cast<size_t>(byteCount));
  }
  if (block != nullptr) {
    ++host.liveAllocations;
  }
  if (const bool heard = standin::listenerTakes(EventKind::allocation, nullptr); heard || standin::recordingAll()) {
    standin::emit(Event{EventKind::allocation, nullptr, {}, {}, byteCount, block != nullptr ? 1 : 0}, heard);
  }
  return block;
}

void DisposePtr(void *block) {
  // A null block changes no count, and free ignores it, but the release event is still reported.
  if (block != nullptr) {
    --standin::state().liveAllocations;
  }
  std::free(block);
  if (const bool heard = standin::listenerTakes(EventKind::release, nullptr); heard || standin::recordingAll()) {
    standin::emit(Event{EventKind::release, nullptr, {}, {}, 0, 0}, heard);
  }
}

void FormattedLogMessage(UserRecord *user, const char *tag, const char *format, ...) {
  const standin::HostState &host = standin::state();
  const bool heard = standin::listenerTakes(EventKind::log, format);
  // Leaves before any formatting when neither the listener, the recording nor a log file wants the
  // line.
  if (!heard && !standin::recordingAll() && host.logFile == nullptr) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  // logFile cannot be null in this branch, as the return above took that case.
  if (!heard && !standin::recordingAll()) {
    // Only the log file takes the line: the C library formats it straight
    // into the file, with no copy of the text on the way.
    if (host.logLinePrefix != nullptr) host.logLinePrefix(host.logFile, user, host.logLinePrefixContext);
    (void)std::fputs(tag != nullptr ? tag : "", host.logFile);
    (void)std::fputc(' ', host.logFile);
    (void)std::vfprintf(host.logFile, format, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized)
    (void)std::fputc('\n', host.logFile);
    va_end(arguments);
    return;
  }
  std::string text = standin::formatText(format, arguments);
  va_end(arguments);
  // text is passed as an argument to %s, so percent signs in it are printed and not interpreted.
  // The file is written before emit, because the event takes text over by move.
  if (host.logFile != nullptr) {
    if (host.logLinePrefix != nullptr) host.logLinePrefix(host.logFile, user, host.logLinePrefixContext);
    (void)std::fprintf(host.logFile, "%s %s\n", tag != nullptr ? tag : "", text.c_str());
  }
  standin::emit(Event{EventKind::log, user, tag != nullptr ? tag : "", std::move(text), 0, 0}, heard);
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
  if (const bool heard = standin::listenerTakes(EventKind::logoff, nullptr); heard || standin::recordingAll()) {
    standin::emit(Event{EventKind::logoff, nullptr, {}, {}, userID, reasonCode}, heard);
  }
}

int32_t UserRank(UserRecord *user) {
  const int32_t rank = standin::rankOf(user);
  if (const bool heard = standin::listenerTakes(EventKind::rankQuery, nullptr); heard || standin::recordingAll()) {
    standin::emit(Event{EventKind::rankQuery, user, {}, {}, rank, 0}, heard);
  }
  return rank;
}

RoomRecord *GetRoom(int32_t roomID) {
  RoomRecord *room = standin::findRoom(roomID);
  if (const bool heard = standin::listenerTakes(EventKind::roomQuery, nullptr); heard || standin::recordingAll()) {
    standin::emit(Event{EventKind::roomQuery, nullptr, {}, {}, roomID, room != nullptr ? 1 : 0}, heard);
  }
  return room;
}

void DecryptCString(const unsigned char *source, char *destination, int32_t byteCount, int32_t flags) {
  // A zero or negative count decodes nothing and writes just the NUL. destination therefore needs
  // room for count + 1 bytes.
  const size_t count = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
  for (size_t index = 0; index < count; ++index) {
    destination[index] = static_cast<char>(source[index] ^ standin::keyAt(index));
  }
  destination[count] = '\0';
  if (const bool heard = standin::listenerTakes(EventKind::decrypt, nullptr); heard || standin::recordingAll()) {
    // The text is built with its length, so a NUL among the decoded bytes does not cut it short in
    // the event.
    standin::emit(Event{EventKind::decrypt, nullptr, {}, std::string(destination, count), byteCount, flags}, heard);
  }
}

char *PtoCstr(unsigned char *buffer) {
  // The length has to be read before the move overwrites it. The bytes 3, 'a', 'b', 'c' become
  // 'a', 'b', 'c', NUL in the same four bytes: dropping the length byte makes the room for the
  // terminator.
  const size_t length = buffer[0];
  std::memmove(buffer, buffer + 1, length);
  buffer[length] = '\0';
  return reinterpret_cast<char *>(buffer);
}

}  // extern "C"
