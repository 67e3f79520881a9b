/* Preloaded into the program by the tests of a run killed at a given moment: its first write
   to a file whose name begins with $ZANDREL_TEST_KILL_AT_WRITE_OF kills it (SIGKILL) before a
   byte of that write is written, as a kill at that moment would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static const char* prefix;

__attribute__((constructor)) static void TakePrefix(void) {
  prefix = getenv("ZANDREL_TEST_KILL_AT_WRITE_OF");
  if (prefix != NULL && *prefix == '\0') prefix = NULL;
}

/* Kills the process when `fd` is open on a file whose name begins with the prefix. Only calls
   that may be made anywhere, a signal handler's write too. */
static void KillIfNamed(int fd) {
  if (prefix == NULL || fd < 0) return;
  char link[32] = "/proc/self/fd/";
  char digits[16];
  int count = 0;
  for (unsigned value = (unsigned)fd; count == 0 || value != 0; value /= 10) {
    digits[count++] = (char)('0' + value % 10);
  }
  size_t at = strlen(link);
  while (count > 0) link[at++] = digits[--count];
  link[at] = '\0';
  char path[4096];
  const ssize_t got = readlink(link, path, sizeof path - 1);
  if (got <= 0) return;
  path[got] = '\0';
  const char* name = strrchr(path, '/');
  name = name == NULL ? path : name + 1;
  if (strncmp(name, prefix, strlen(prefix)) == 0) kill(getpid(), SIGKILL);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static ssize_t (*next)(int, const void*, size_t);
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "write");
  KillIfNamed(fd);
  return next(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static ssize_t (*next)(int, const void*, size_t, off_t);
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "pwrite");
  KillIfNamed(fd);
  return next(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
  static ssize_t (*next)(int, const void*, size_t, off64_t);
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "pwrite64");
  KillIfNamed(fd);
  return next(fd, bytes, count, offset);
}
