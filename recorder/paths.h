// The folder part of a path, which the recorder needs twice: to find the
// screening plug-in beside itself and to read the folder a ring is made in.
#ifndef MSGSIEVE_RECORDER_PATHS_H
#define MSGSIEVE_RECORDER_PATHS_H

#include <cstddef>
#include <cstring>

// What a bare name's folder is.
inline constexpr char dotSlash[] = "./";

// The directory part of a path, with its slash, as a length: 4 for
// "lib/x.so", 0 for a bare name, which stands for dotSlash.
inline size_t directoryLength(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

#endif  // MSGSIEVE_RECORDER_PATHS_H
