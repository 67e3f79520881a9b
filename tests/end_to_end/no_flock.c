/* Preloaded into the program by the tests of a file system without locks: every flock fails
   as it does on one (NFS without its lock daemon). */
#include <errno.h>
#include <sys/file.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = ENOLCK;
  return -1;
}
