// The tool's own heap, shared with the process that watches it. A command
// that loads plug-ins runs in a process of its own (supervisor.h); what it
// counts lives on the heap, and when the plug-in ends that process in the
// middle of a capture, the supervisor still has to print the summary of what
// was screened before. So, once share() has been called, every allocation the
// tool's C++ code makes (operator new) comes from one mapping that both
// processes see at the same address, and the summary's maps, rows and
// strings are read where the worker left them.
//
// Only the tool's own allocations are there: a plug-in's (its storage, or a
// faulty plug-in's own malloc) stay in libc's heap, so a plug-in that
// overruns a block of its own damages neither the counts nor the heap the
// supervisor prints them with.
//
// One process at a time allocates (the worker while it lives, the
// supervisor after it ended); the worker's threads take a lock, which the
// supervisor breaks once the worker is gone (releaseAfterWorker()).
#ifndef MSGSIEVE_TOOLS_SHARED_HEAP_H
#define MSGSIEVE_TOOLS_SHARED_HEAP_H

#include <cstddef>

namespace hosttool::sharedheap {

// Maps the shared heap (a reservation of address space, backed as it is
// used); from then on operator new allocates there. False when it could not
// be mapped: the tool then allocates as before, and a supervisor has no
// summary to print of a worker that died.
bool share();
bool shared();
// Whether pointer lies in the shared heap: bytes there can be read by the
// supervisor after the worker's end.
bool holds(const void *pointer);
// Whether the heap ran out and an allocation went to libc's heap instead,
// which the supervisor cannot see.
bool overflowed();
// In a process a plug-in forked from the worker: from then on it allocates
// in libc's heap and frees nothing of the shared heap, which is the worker's.
void leaveToWorker();
// After the worker's end: its lock, if it died holding it, is free again.
void releaseAfterWorker();

}  // namespace hosttool::sharedheap

#endif  // MSGSIEVE_TOOLS_SHARED_HEAP_H
