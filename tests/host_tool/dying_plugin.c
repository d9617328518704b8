/* A plug-in that ends the process that loaded it, or hangs there, in the
 * entry point and the way its start-up pairs name:
 *   "when start", "when screen" or "when stop": initializeServerPlugin,
 *     handleMessage (for a message of type 'die ' only; every other message
 *     passes), or shutdownServerPlugin;
 *   "how KIND": _exit0 (_exit(0)), exit_group (the system call itself),
 *     exit3 (exit(3)), segv (a store through a null pointer), abort, kill
 *     (SIGKILL to itself), heap (a block overrun, then malloc), loop (for
 *     ever), fork (a child that calls exit(0); the plug-in itself goes on),
 *     orphan (a child that stays, writing its process id to the file of
 *     the pair "pidfile PATH", and "PID terminated" there on SIGTERM; the
 *     plug-in goes on), orphanloop (such a child, then for ever), escapee
 *     (such a child in a session of its own, out of the worker's process
 *     group).
 * Each storage keeps its own, so that two of one load (compare's sides) die
 * apart. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_abi.h"

struct Death {
  char when[16];
  char how[16];
  char pidfile[512];
};

static const char *pidfile;

static void writePidfile(const char *text) {
  char line[64];
  const int fd = open(pidfile, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  snprintf(line, sizeof line, "%ld%s\n", (long)getpid(), text);
  if (write(fd, line, strlen(line)) < 0) _exit(1);
  close(fd);
}

static void onTerminate(int signal) {
  (void)signal;
  writePidfile(" terminated");
  _exit(0);
}

/* A child that stays until a signal ends it; escapes: in a session of its own. */
static void leaveAChild(int escapes) {
  const pid_t child = fork();
  if (child > 0) {
    /* Until the child has said who it is, for the test to know. */
    for (int waited = 0; waited < 2000 && access(pidfile, F_OK) != 0; ++waited) usleep(1000);
    return;
  }
  if (child < 0) return;
  if (escapes) (void)setsid();
  signal(SIGTERM, onTerminate);
  writePidfile("");
  for (;;) pause();
}

__attribute__((no_sanitize("address", "undefined"))) static void fault(void) {
  volatile int *nowhere = 0;
  *nowhere = 1;
}

/* Writes past the end of a block of its own, over the bookkeeping of the
 * heap's next chunk, then asks the heap for more and gives the block back:
 * libc's heap finds itself damaged (a block too large for the small lists,
 * so that its neighbour is checked when it is freed) and aborts. Kept out of
 * sight of the sanitizers, which would report the overrun themselves. */
__attribute__((no_sanitize("address", "undefined"), noinline)) static void overrunTheHeap(void) {
  const size_t size = 100000;
  unsigned char *const block = malloc(size);
  if (block == 0) return;
  /* Hidden from the compiler, which would drop the stores past the end. */
  unsigned char *past = block + size;
  __asm__ volatile("" : "+r"(past));
  for (size_t at = 0; at < 16; ++at) past[at] = 0xA5;
  void *volatile more = malloc(size);
  free(block);
  free(more);
}

static void die(const struct Death *death) {
  const char *how = death->how;
  pidfile = death->pidfile;
  if (strcmp(how, "_exit0") == 0) _exit(0);
  if (strcmp(how, "exit_group") == 0) syscall(SYS_exit_group, 0);
  if (strcmp(how, "exit3") == 0) exit(3);
  if (strcmp(how, "segv") == 0) fault();
  if (strcmp(how, "abort") == 0) abort();
  if (strcmp(how, "kill") == 0) kill(getpid(), SIGKILL);
  if (strcmp(how, "heap") == 0) overrunTheHeap();
  if (strncmp(how, "orphan", 6) == 0) leaveAChild(0);
  if (strcmp(how, "escapee") == 0) leaveAChild(1);
  if (strcmp(how, "loop") == 0 || strcmp(how, "orphanloop") == 0) {
    for (;;) {
      __asm__ volatile("" ::: "memory");
    }
  }
  if (strcmp(how, "fork") == 0) {
    const pid_t child = fork();
    if (child == 0) exit(0);
    if (child > 0) waitpid(child, 0, 0);
  }
}

static void take(const char *value, char *field, size_t size) {
  if (strlen(value) < size) strcpy(field, value);
}

PluginStorage *initializeServerPlugin(void *hostValue, int32_t argc, char **argv) {
  struct Death death;
  (void)hostValue;
  memset(&death, 0, sizeof death);
  for (int32_t index = 1; index + 1 < argc; index += 2) {
    if (strcmp(argv[index], "when") == 0) take(argv[index + 1], death.when, sizeof death.when);
    if (strcmp(argv[index], "how") == 0) take(argv[index + 1], death.how, sizeof death.how);
    if (strcmp(argv[index], "pidfile") == 0) take(argv[index + 1], death.pidfile, sizeof death.pidfile);
  }
  if (strcmp(death.when, "start") == 0) die(&death);
  struct Death *storage = NewPtrClear(sizeof death);
  if (storage != 0) *storage = death;
  return (PluginStorage *)storage;
}

MessageRecord *handleMessage(UserRef user, PluginStorage *storage, MessageRecord *message) {
  const struct Death *death = (const struct Death *)storage;
  uint32_t type;
  (void)user;
  memcpy(&type, message, sizeof type);
  if (type == ((uint32_t)'d' << 24U | (uint32_t)'i' << 16U | (uint32_t)'e' << 8U | (uint32_t)' ') &&
      strcmp(death->when, "screen") == 0) {
    die(death);
  }
  return message;
}

void shutdownServerPlugin(void *hostValue, PluginStorage *storage) {
  const struct Death *death = (const struct Death *)storage;
  (void)hostValue;
  if (strcmp(death->when, "stop") == 0) die(death);
  DisposePtr(storage);
}
