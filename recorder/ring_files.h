// The files of a recording: FILE, then, in a ring, FILE.1, FILE.2 and so on.
// The numbers only grow, so a name is never used twice in a run and the
// higher number is always the newer file. Every file is created new, never
// over an existing one nor through a link, and the ring removes the oldest
// file beyond its size only while that name still stands for the very file
// the recorder closed.
#ifndef MSGSIEVE_RECORDER_RING_FILES_H
#define MSGSIEVE_RECORDER_RING_FILES_H

#include <cstddef>
#include <cstdint>

// What a file of the ring was when the recorder closed it: its device and
// inode, and what a new file on the same inode (the file system hands the
// inode just freed to the next file made) would not share with it: the size
// the recorder wrote and the time of its last write, to the nanosecond.
struct FileIdentity {
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  int64_t modifiedSeconds;
  int64_t modifiedNanoseconds;
};

// A file's number after its name's dot: at most 20 digits.
inline constexpr size_t numberSuffixSize = 1 + 20;

// The names and identities of a recording's files. The three names each
// have room for the capture's name and a number after it.
struct RingFiles {
  const char *capturePath;   // the ring's first name
  char *fileName;            // the file being written
  char *nextName;            // where the next file's name is made
  char *oldName;             // where the name of the file to remove is made
  FileIdentity *identities;  // one per file of the ring, by number modulo size
  uint64_t fileNumber;       // 0 for the ring's first file, N for FILE.N
  uint32_t size;             // how many files the ring keeps; 1 is a single file
};

// The account of a full file, which every line of a switch begins with.
struct FullFile {
  const char *name;
  uint32_t limitMib;
  uint64_t messages;
  uint64_t bytes;
};

// A new capture file, never over an existing one (nor through a link); -1
// with errno set when it cannot be made.
int createCapture(const char *name);

// The ring's file of that number, into name: the capture's own name for the
// first, NAME.NUMBER after it.
void nameFile(const RingFiles &files, uint64_t number, char *name);

// Notes what the open file is, just before it is closed; false with errno
// set when the system cannot tell.
bool identifyClosingFile(int descriptor, FileIdentity &identity);

// Whether a file of an earlier ring (NAME.N) is in the capture's folder,
// named into found (room for the capture's name and a number). The folder is
// read into scratch, which the caller does not need meanwhile.
bool findEarlierRingFile(const RingFiles &files, char *found, unsigned char *scratch, size_t scratchSize);

// The ring goes on in its next file, once the full one is closed and its
// identity noted: the oldest beyond the ring's size removed (if it is still
// the file the recorder closed) and the next created, with one log line
// whatever happens. The next file's descriptor, its name now fileName; -1
// when the recording has stopped.
int openNextFile(RingFiles &files, const FullFile &full);

#endif  // MSGSIEVE_RECORDER_RING_FILES_H
