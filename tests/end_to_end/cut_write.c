/* Preloaded into the program by the tests of a disk that fills up part-way through a write.
   Only the writes to regular files count (write, pwrite), from 1. ZANDREL_CUT_WRITE=N: write
   N takes half of its bytes (a write of one byte none) and the call that would write the rest
   fails with ENOSPC, as on a full disk; the writes after it find room again, as once the part
   written is taken back. ZANDREL_COUNT_WRITES=FILE: at the exit, the number of writes counted
   is written to FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*write_call)(int, const void*, size_t);
typedef ssize_t (*pwrite_call)(int, const void*, size_t, off_t);

static unsigned long writes; /* counted so far */
static int refused_fd = -1;  /* the descriptor whose next write meets the full disk */

/* The next definition of `name` after this library's (dlsym's object pointer, copied into a
   function pointer as ISO C allows). */
static void Next(const char* name, void* call, size_t size) {
  void* found = dlsym(RTLD_NEXT, name);
  memcpy(call, &found, size);
}

static int IsRegular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* How much of a write of `count` bytes on `fd` goes ahead: all of it, part of it (the cut),
   or -1 when the call fails with ENOSPC. */
static ssize_t Allowed(int fd, size_t count) {
  if (!IsRegular(fd)) return (ssize_t)count;
  if (fd == refused_fd) {
    refused_fd = -1;
    errno = ENOSPC;
    return -1;
  }
  ++writes;
  const char* cut = getenv("ZANDREL_CUT_WRITE");
  if (cut == NULL || strtoul(cut, NULL, 10) != writes || count == 0) return (ssize_t)count;
  if (count / 2 == 0) {
    errno = ENOSPC;
    return -1;
  }
  refused_fd = fd;
  return (ssize_t)(count / 2);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static write_call real;
  if (real == NULL) Next("write", &real, sizeof real);
  const ssize_t allowed = Allowed(fd, count);
  return allowed < 0 ? -1 : real(fd, buffer, (size_t)allowed);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static pwrite_call real;
  if (real == NULL) Next("pwrite", &real, sizeof real);
  const ssize_t allowed = Allowed(fd, count);
  return allowed < 0 ? -1 : real(fd, buffer, (size_t)allowed, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  return pwrite(fd, buffer, count, (off_t)offset);
}

__attribute__((destructor)) static void CountWrites(void) {
  const char* path = getenv("ZANDREL_COUNT_WRITES");
  if (path == NULL) return;
  static write_call real;
  if (real == NULL) Next("write", &real, sizeof real);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", writes);
  if (length > 0) (void)real(fd, text, (size_t)length);
  close(fd);
}
