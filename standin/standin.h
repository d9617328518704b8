// The stand-in host: our own implementation of the ten host services. It is
// not a chat server. It does what each service promises, records every call
// the plug-in makes so tests and tools can look at them, and builds user and
// room records with their fields at the host's byte offsets.
#ifndef MSGSIEVE_STANDIN_STANDIN_H
#define MSGSIEVE_STANDIN_STANDIN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host_abi.h"

namespace standin {

enum class EventKind : uint8_t {
  log,          // FormattedLogMessage: user, tag, text
  userMessage,  // UserMessage: user, text
  wizardPage,   // WizGlobalMessage: text
  logoff,       // LogoffUser: first = userID, second = reason code
  decrypt,      // DecryptCString: first = byte count, second = flags, text = decoded
  allocation,   // NewPtrClear: first = byte count, second = 1 when it succeeded
  release,      // DisposePtr
  rankQuery,    // UserRank: user, first = rank returned
  roomQuery,    // GetRoom: first = room id, second = 1 when found
};

struct Event {
  EventKind kind;
  const UserRecord *user = nullptr;
  std::string tag;
  std::string text;
  int32_t first = 0;
  int32_t second = 0;
};

// What the host does with each call.
enum class Recording : uint8_t {
  all,   // keep every event in memory (tests)
  none,  // do the service's work, keep nothing (benchmarks, replays)
};

// Forgets events, users, rooms and the allocation failure; recording goes back to all.
void resetHost();
void setRecording(Recording recording);

// Called for each event as it happens, whether or not it is recorded.
using EventListener = void (*)(const Event &event, void *context);
// Asked before an event is built: false spares the listener the event and the
// host its formatting. format is what the plug-in passed for a log line, a
// private message or a page, and null for the other services.
using EventFilter = bool (*)(EventKind kind, const char *format, void *context);
// Without a filter the listener hears every event.
void setEventListener(EventListener listener, void *context, EventFilter filter = nullptr);

// Log lines also go to file, one per line ("tag text"); null stops it.
void setLogFile(std::FILE *file);
// Called before each line goes to the log file, to write what a host puts
// before its lines (a time stamp, the user's name); user is the user the
// plug-in named, or null. Null: nothing before the lines.
using LogLinePrefix = void (*)(std::FILE *file, const UserRecord *user, void *context);
void setLogLinePrefix(LogLinePrefix prefix, void *context);

const std::vector<Event> &events();
std::vector<Event> takeEvents();
void clearEvents();

// While on, NewPtrClear returns null.
void setAllocationFailure(bool failing);
// Blocks handed out by NewPtrClear and not yet given back.
int32_t liveAllocations();

struct UserSpec {
  std::string name = "tester";
  uint8_t operatorBits = 0;
  uint16_t loggedOn = 0;
  int32_t userId = 1;
  int16_t roomId = 0;
  int32_t rank = 1;
};

// A user record owned by the host until resetHost; fields at the host's offsets.
UserRecord *createUser(const UserSpec &details);
// Overwrites the 32-byte name field as it stands (a length byte, then characters).
void setRawName(UserRecord *user, const unsigned char (&field)[32]);
void setRank(UserRecord *user, int32_t rank);
void setOperatorBits(UserRecord *user, uint8_t bits);
void setLoggedOn(UserRecord *user, uint16_t loggedOn);

// A room that GetRoom finds, owned by the host until resetHost.
RoomRecord *addRoom(int32_t roomId, uint16_t propCount);
// Makes GetRoom find roomId, with propCount props, or not find it. The room's
// record is made the first time and changed in place after, so a replay can
// set each message's room without allocating.
void setRoomFound(int32_t roomId, bool found, uint16_t propCount);

// What UserRank and GetRoom answer, without a call to record: for a writer
// of captures, which notes the sender as the host holds it.
int32_t rankOf(const UserRecord *user);
RoomRecord *findRoom(int32_t roomId);

// Sets every field of a user that createUser made, in place, the name as
// its raw 32-byte field: a replay gives each message its recorded sender this
// way, without allocating.
void setUser(UserRecord *user, int32_t userId, uint8_t operatorBits, uint16_t loggedOn, int16_t roomId, int32_t rank,
             const unsigned char (&name)[32]);

// The inverse of the stand-in's DecryptCString: plain text to encoded bytes.
std::vector<unsigned char> encodeChatText(std::string_view plain);

}  // namespace standin

#endif  // MSGSIEVE_STANDIN_STANDIN_H
