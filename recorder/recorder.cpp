// msgsieve-record: a plug-in that the host loads in place of the screening
// plug-in. It loads that plug-in, hands it every message and returns its
// verdict unchanged; after the verdict it records the message (recording.h)
// to a capture file of format version 2, or to a ring of them.
//
// This file is the chain and the entry points: the block the recorder keeps
// all its state in, the screening plug-in loaded and called, and what
// happens to messages when it cannot be. Recording must never change a
// verdict or bring the host down. Like the screening plug-in, the recorder
// keeps no global state and uses no heap but the one block it gets from the
// host.
#include "loader_versions.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "host_abi.h"
#include "log_lines.h"
#include "paths.h"
#include "recording.h"
#include "startup_pairs.h"

#define MSGSIEVE_EXPORT extern "C" __attribute__((visibility("default")))

// The recorder's whole state, at the start of its block. The block goes on
// with the handed-on parameter vector, the paths, the ring's identities and
// the write buffer.
struct PluginStorage {
  void *library;  // the screening plug-in, from dlopen; null when there is none
  HandleMessageFn screen;
  ShutdownServerPluginFn shutdownScreening;
  PluginStorage *screeningStorage;  // what the screening plug-in returned; opaque here
  uint64_t unscreened;              // messages passed on or refused without a screening plug-in
  Unscreened unscreenedChoice;
  Recording recording;
};

namespace {

constexpr char screeningPluginName[] = "msgsieve.so";

// Any function of the recorder's own, for dladdr to find the file it came from.
void locateRecorder() {}

// Where each part of the block lies.
struct BlockLayout {
  size_t handedOnOffset;  // char *[handedOn + 1]
  size_t pluginPathOffset;
  size_t capturePathOffset;
  size_t nameSize;
  size_t fileNameOffset;
  size_t nextNameOffset;
  size_t oldNameOffset;
  size_t identitiesOffset;  // FileIdentity[ringSize]
  size_t bufferOffset;
  size_t size;
};

size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

BlockLayout layOutBlock(const StartupRequest &request, size_t pluginPathLength, bool withBuffer) {
  BlockLayout layout{};
  layout.handedOnOffset = alignUp(sizeof(PluginStorage), alignof(char *));
  layout.pluginPathOffset = layout.handedOnOffset + sizeof(char *) * (static_cast<size_t>(request.handedOn) + 1);
  layout.capturePathOffset = layout.pluginPathOffset + pluginPathLength + 1;
  size_t end = layout.capturePathOffset;
  if (withBuffer) {
    const size_t pathLength = std::strlen(request.capturePath);
    end += pathLength + 1;
    layout.nameSize = pathLength + numberSuffixSize + 1;
    layout.fileNameOffset = end;
    layout.nextNameOffset = layout.fileNameOffset + layout.nameSize;
    layout.oldNameOffset = layout.nextNameOffset + layout.nameSize;
    layout.identitiesOffset = alignUp(layout.oldNameOffset + layout.nameSize, alignof(FileIdentity));
    end = layout.identitiesOffset + sizeof(FileIdentity) * request.ringSize;
    layout.bufferOffset = alignUp(end, recordBufferAlignment);
    end = layout.bufferOffset + recordBufferSize;
  }
  layout.size = end;
  return layout;
}

// The block from the host, sized for the request; null when it has no memory.
void *allocateBlock(const BlockLayout &layout) {
  if (layout.size > static_cast<size_t>(INT32_MAX)) {
    return nullptr;
  }
  return NewPtrClear(static_cast<int32_t>(layout.size));
}

// The recording's parts in the block, and the recording started.
void recordInto(PluginStorage *storage, unsigned char *bytes, const BlockLayout &layout,
                const StartupRequest &request) {
  auto *capturePath = reinterpret_cast<char *>(bytes + layout.capturePathOffset);
  std::memmove(capturePath, request.capturePath, std::strlen(request.capturePath) + 1);
  RingFiles &files = storage->recording.files;
  files.capturePath = capturePath;
  files.fileName = reinterpret_cast<char *>(bytes + layout.fileNameOffset);
  files.nextName = reinterpret_cast<char *>(bytes + layout.nextNameOffset);
  files.oldName = reinterpret_cast<char *>(bytes + layout.oldNameOffset);
  files.identities = reinterpret_cast<FileIdentity *>(bytes + layout.identitiesOffset);
  storage->recording.buffer = bytes + layout.bufferOffset;
  startRecording(&storage->recording, request.limitMib, request.ringSize);
}

// With no screening plug-in, each message is passed on as the host passes
// it for a plug-in that has no storage, or refused, as the unscreened pair
// chose; either way counted.
MessageRecord *passUnscreened(UserRef /*userRef*/, PluginStorage *storage, MessageRecord *message) {
  ++storage->unscreened;
  return message;
}

MessageRecord *refuseUnscreened(UserRef /*userRef*/, PluginStorage *storage, MessageRecord * /*message*/) {
  ++storage->unscreened;
  return nullptr;
}

// What the start-up line says will happen, and the shut-down line did.
const char *unscreenedFuture(Unscreened choice) {
  return choice == Unscreened::refuse ? "messages are refused unscreened" : "messages pass unscreened";
}

void reportUnscreened(void * /*hostValue*/, PluginStorage *storage) {
  const char *done = storage->unscreenedChoice == Unscreened::refuse ? "refused" : "passed";
  FormattedLogMessage(nullptr, disasterTag, "msgsieve-record: shut down; %llu %s %s unscreened",
                      asLong(storage->unscreened), messagesWord(storage->unscreened), done);
}

// The loader's reason, without the path it begins with when it names the
// file it tried, since the line names that path itself.
const char *loaderReason(const char *path) {
  const char *reason = dlerror();
  if (reason == nullptr) {
    return "unknown error";
  }
  const size_t length = std::strlen(path);
  if (std::strncmp(reason, path, length) == 0 && reason[length] == ':' && reason[length + 1] == ' ') {
    return reason + length + 2;
  }
  return reason;
}

// Loads the screening plug-in and finds its three entry points; on failure
// logs why, as a disaster, since nothing is screened then, and closes what
// it opened.
bool loadScreeningPlugin(PluginStorage *storage, const char *path, InitializeServerPluginFn &initializeScreening) {
  const char *future = unscreenedFuture(storage->unscreenedChoice);
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    FormattedLogMessage(nullptr, disasterTag, "msgsieve-record: cannot load the screening plug-in %s: %s; %s", path,
                        loaderReason(path), future);
    return false;
  }
  struct EntryPoint {
    const char *name;
    void *found;
  };
  EntryPoint entries[] = {
      {"initializeServerPlugin", nullptr}, {"handleMessage", nullptr}, {"shutdownServerPlugin", nullptr}};
  const char *missing = nullptr;
  for (EntryPoint &entry : entries) {
    entry.found = dlsym(library, entry.name);
    if (entry.found == nullptr && missing == nullptr) {
      missing = entry.name;
    }
  }
  void *initialize = entries[0].found;
  // A recorder told to load itself would call itself for ever.
  Dl_info found{};
  Dl_info self{};
  const bool isSelf = initialize != nullptr && dladdr(initialize, &found) != 0 &&
                      dladdr(reinterpret_cast<void *>(&locateRecorder), &self) != 0 &&
                      found.dli_fbase == self.dli_fbase;
  if (missing != nullptr || isSelf) {
    if (isSelf) {
      FormattedLogMessage(nullptr, disasterTag,
                          "msgsieve-record: cannot use %s as the screening plug-in: it is the recorder itself; %s",
                          path, future);
    } else {
      FormattedLogMessage(nullptr, disasterTag,
                          "msgsieve-record: cannot use %s as the screening plug-in: it lacks the entry point %s; %s",
                          path, missing, future);
    }
    (void)dlclose(library);
    return false;
  }
  storage->library = library;
  storage->screen = reinterpret_cast<HandleMessageFn>(entries[1].found);
  storage->shutdownScreening = reinterpret_cast<ShutdownServerPluginFn>(entries[2].found);
  initializeScreening = reinterpret_cast<InitializeServerPluginFn>(initialize);
  return true;
}

}  // namespace

MSGSIEVE_EXPORT PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv) {
  const StartupRequest request = readStartupPairs(argc, argv);

  // The screening plug-in named, or the one in the recorder's own directory.
  const char *directory = "";
  size_t directoryBytes = 0;
  const char *pluginName = request.pluginPath;
  if (pluginName == nullptr) {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&locateRecorder), &self) != 0 && self.dli_fname != nullptr) {
      directory = self.dli_fname;
      directoryBytes = directoryLength(directory);
    }
    if (directoryBytes == 0) {
      directory = dotSlash;
      directoryBytes = sizeof dotSlash - 1;
    }
    pluginName = screeningPluginName;
  }
  const size_t pluginPathLength = directoryBytes + std::strlen(pluginName);

  bool recording = request.capturePath != nullptr;
  BlockLayout layout = layOutBlock(request, pluginPathLength, recording);
  void *block = allocateBlock(layout);
  if (block == nullptr && recording) {
    // Screening matters more than the recording: try again without the buffer.
    recording = false;
    layout = layOutBlock(request, pluginPathLength, false);
    block = allocateBlock(layout);
  }
  if (block == nullptr) {
    // With no block there is nowhere to keep the unscreened choice, and a
    // host calls a plug-in without storage as one that passes everything.
    FormattedLogMessage(nullptr, disasterTag, "%s",
                        "msgsieve-record: no memory for the recorder's storage; messages pass unscreened");
    return nullptr;
  }
  auto *storage = static_cast<PluginStorage *>(block);
  auto *bytes = static_cast<unsigned char *>(block);
  storage->recording.descriptor = -1;
  storage->unscreenedChoice = request.unscreened;

  auto *pluginPath = reinterpret_cast<char *>(bytes + layout.pluginPathOffset);
  std::memmove(pluginPath, directory, directoryBytes);
  std::memmove(pluginPath + directoryBytes, pluginName, pluginPathLength - directoryBytes + 1);
  InitializeServerPluginFn initializeScreening = nullptr;
  if (request.badUnscreened != nullptr) {
    FormattedLogMessage(nullptr, logTag, "bad unscreened: %s", request.badUnscreened);
  }
  if (!loadScreeningPlugin(storage, pluginPath, initializeScreening)) {
    // The block stays, so that the host's calls are counted and the count
    // said at shut-down; nothing is recorded.
    storage->screen = request.unscreened == Unscreened::refuse ? &refuseUnscreened : &passUnscreened;
    storage->shutdownScreening = &reportUnscreened;
    storage->screeningStorage = storage;
    return storage;
  }
  // A vector the host did not give is handed on as it came.
  if (argv == nullptr || argc <= 0) {
    storage->screeningStorage = initializeScreening(hostValue, argc, argv);
  } else {
    auto **handedOn = reinterpret_cast<char **>(bytes + layout.handedOnOffset);
    copyHandedOnStrings(argc, argv, handedOn);
    storage->screeningStorage = initializeScreening(hostValue, request.handedOn, handedOn);
  }

  if (request.badLimit != nullptr) {
    FormattedLogMessage(nullptr, logTag, "bad recordlimit: %s", request.badLimit);
  }
  if (request.badRingSize != nullptr) {
    FormattedLogMessage(nullptr, logTag, "bad recordfiles: %s", request.badRingSize);
  }
  if (request.capturePath == nullptr) {
    FormattedLogMessage(nullptr, logTag, "%s", "recording not started: no record FILE among the start-up parameters");
  } else if (!recording) {
    FormattedLogMessage(nullptr, logTag, "recording not started: no memory for a buffer to record %s",
                        request.capturePath);
  } else {
    recordInto(storage, bytes, layout, request);
  }
  return storage;
}

MSGSIEVE_EXPORT MessageRecord *handleMessage(UserRef userRef, PluginStorage *storage, MessageRecord *message) {
  if (storage == nullptr) {
    return message;
  }
  MessageRecord *verdict = storage->screen(userRef, storage->screeningStorage, message);
  if (storage->recording.descriptor >= 0 && message != nullptr) {
    recordMessage(&storage->recording, userRef, message, verdict != nullptr);
  }
  return verdict;
}

MSGSIEVE_EXPORT void shutdownServerPlugin(void *hostValue, PluginStorage *storage) {
  if (storage == nullptr) {
    return;
  }
  storage->shutdownScreening(hostValue, storage->screeningStorage);
  stopRecording(&storage->recording);
  if (storage->library != nullptr) {
    (void)dlclose(storage->library);
  }
  DisposePtr(storage);
}
