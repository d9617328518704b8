/* The binary contract between msgsieve and any host that loads it.
 * Every host (the chat server, our stand-in, the test programs) and the
 * plug-in agree on exactly these declarations. */
#ifndef MSGSIEVE_HOST_ABI_H
#define MSGSIEVE_HOST_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UserRecord UserRecord;       /* host record; fields read at byte offsets */
typedef struct RoomRecord RoomRecord;       /* host record; fields read at byte offsets */
typedef struct PluginStorage PluginStorage; /* the plug-in's own record; opaque to the host */
typedef struct MessageRecord MessageRecord; /* 12-byte header (type, length, ref), then the payload */
typedef UserRecord **UserRef;               /* address of the host's pointer to the sender; that pointer may be null */

/* Lets the compiler check every constant format against its arguments;
 * it changes nothing at the machine level. */
#if defined(__GNUC__)
#define MSGSIEVE_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define MSGSIEVE_PRINTF(fmt, first)
#endif

/* Exported by the plug-in. */
PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv);
MessageRecord *handleMessage(UserRef user, PluginStorage *storage, MessageRecord *message);
void shutdownServerPlugin(void *hostValue, PluginStorage *storage);

/* Supplied by the host. */
void *NewPtrClear(int32_t byteCount);
void DisposePtr(void *block);
void FormattedLogMessage(UserRecord *user, const char *tag, const char *format, ...) MSGSIEVE_PRINTF(3, 4);
void UserMessage(UserRecord *user, const char *format, ...) MSGSIEVE_PRINTF(2, 3);
void WizGlobalMessage(const char *format, ...) MSGSIEVE_PRINTF(1, 2);
void LogoffUser(int32_t userID, int32_t reasonCode);
int32_t UserRank(UserRecord *user);
RoomRecord *GetRoom(int32_t roomID);
void DecryptCString(const unsigned char *source, char *destination, int32_t byteCount, int32_t flags);
char *PtoCstr(unsigned char *buffer);

/* Entry-point types, for hosts that find them with dlsym. */
typedef PluginStorage *(*InitializeServerPluginFn)(void *hostValue, int32_t argc, char **argv);
typedef MessageRecord *(*HandleMessageFn)(UserRef user, PluginStorage *storage, MessageRecord *message);
typedef void (*ShutdownServerPluginFn)(void *hostValue, PluginStorage *storage);

#ifdef __cplusplus
}
#endif

#endif /* MSGSIEVE_HOST_ABI_H */
