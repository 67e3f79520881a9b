/* The floor of a run over many directory files: the least I/O that the run must do, written
 * plainly. It lists the inbound folder, reads each ticket and stats the file it names, appends
 * one line per ticket to a log, then writes each directory file anew (its header, the new
 * records, its old records) into a temporary file that is flushed and renamed over it, and
 * flushes the folder once at the end.
 *
 *   floor [-b] [-a ANNOUNCEMENT] INBOUND DIRS LOG
 *
 * -b keeps each old directory file as name.bak, by a link made before the rename: the least a
 * backup costs. -a writes one line per added file to ANNOUNCEMENT, anew, flushed and renamed,
 * and flushes its folder. A LOG of "-" keeps no log, as a run without a LOG line.
 *
 * Tickets hold "Area NAME" and "File NAME" lines; the directory file of area NAME is
 * DIRS/name.dir and a received file is INBOUND/name, both in lower case, as the bench makes
 * them. No check beyond what the bench needs: it is a measure, not a tool. */
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecord = 147, kName = 64 };

struct Entry {
  char area[kName];
  unsigned char record[kRecord];
  size_t order;
};

static void Fail(const char* what, const char* path) {
  perror(path);
  fprintf(stderr, "floor: %s failed\n", what);
  exit(1);
}

static void Lower(char* text) {
  for (; *text; ++text) *text = (char)tolower((unsigned char)*text);
}

static int EndsWithTic(const char* name) {
  const size_t n = strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".tic") == 0;
}

static int ByName(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

static int ByArea(const void* a, const void* b) {
  const struct Entry* x = a;
  const struct Entry* y = b;
  const int c = strcmp(x->area, y->area);
  return c != 0 ? c : (x->order > y->order) - (x->order < y->order);
}

/* The value of the line that begins with `key` and a blank, up to the line end. */
static void ValueOf(const char* text, const char* key, char* out) {
  const size_t n = strlen(key);
  out[0] = '\0';
  for (const char* line = text; line != NULL;) {
    if (strncmp(line, key, n) == 0 && line[n] == ' ') {
      size_t length = strcspn(line + n + 1, "\r\n");
      if (length >= kName) length = kName - 1;
      memcpy(out, line + n + 1, length);
      out[length] = '\0';
      return;
    }
    line = strchr(line, '\n');
    if (line != NULL) ++line;
  }
}

static void WriteAll(int fd, const void* bytes, size_t size, const char* path) {
  const char* at = bytes;
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0) Fail("write", path);
    at += n;
    size -= (size_t)n;
  }
}

static void FlushFolder(const char* path) {
  const int dir = open(path, O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) Fail("fsync", path);
  close(dir);
}

static void WriteList(const char* dirs, const struct Entry* first, size_t count, int backup) {
  char area[kName];
  char path[4096];
  char temporary[4096];
  char bak[4096];
  snprintf(area, sizeof area, "%s", first->area);
  Lower(area);
  snprintf(path, sizeof path, "%s/%s.dir", dirs, area);
  snprintf(temporary, sizeof temporary, "%s/%s.$$$", dirs, area);

  const int old = open(path, O_RDONLY);
  struct stat st;
  if (old < 0 || fstat(old, &st) != 0) Fail("open", path);
  unsigned char* bytes = malloc((size_t)st.st_size);
  if (read(old, bytes, (size_t)st.st_size) != st.st_size) Fail("read", path);
  close(old);

  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) Fail("create", temporary);
  unsigned char* records = malloc(count * kRecord);
  for (size_t i = 0; i < count; ++i) memcpy(records + i * kRecord, first[i].record, kRecord);
  WriteAll(out, bytes, kRecord, temporary);
  WriteAll(out, records, count * kRecord, temporary);
  WriteAll(out, bytes + kRecord, (size_t)st.st_size - kRecord, temporary);
  if (fsync(out) != 0) Fail("fsync", temporary);
  close(out);
  if (backup) {
    snprintf(bak, sizeof bak, "%s/%s.bak", dirs, area);
    if (link(path, bak) != 0 && (errno != EEXIST || unlink(bak) != 0 || link(path, bak) != 0)) {
      Fail("link", bak);
    }
  }
  if (rename(temporary, path) != 0) Fail("rename", path);
  free(records);
  free(bytes);
}

/* One line per added file, in one write, into a temporary file renamed over ANNOUNCEMENT. */
static void WriteAnnouncement(const char* announcement, const struct Entry* entries, size_t count) {
  char temporary[4096];
  char folder[4096];
  snprintf(temporary, sizeof temporary, "%s.$$$", announcement);
  char* text = malloc(count * (kRecord + 2) + 1);
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* end = memchr(entries[i].record, ' ', kRecord);
    const size_t n = end ? (size_t)(end - entries[i].record) : kRecord;
    memcpy(text + length, entries[i].record, n);
    length += n;
    text[length++] = '\r';
    text[length++] = '\n';
  }
  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) Fail("create", temporary);
  WriteAll(out, text, length, temporary);
  if (fsync(out) != 0) Fail("fsync", temporary);
  close(out);
  if (rename(temporary, announcement) != 0) Fail("rename", announcement);
  free(text);
  snprintf(folder, sizeof folder, "%s", announcement);
  char* slash = strrchr(folder, '/');
  if (slash == NULL) {
    snprintf(folder, sizeof folder, ".");
  } else {
    *slash = '\0';
  }
  FlushFolder(folder);
}

int main(int argc, char** argv) {
  int backup = 0;
  const char* announcement = NULL;
  for (int option; (option = getopt(argc, argv, "ba:")) != -1;) {
    if (option == 'b') {
      backup = 1;
    } else if (option == 'a') {
      announcement = optarg;
    } else {
      return 64;
    }
  }
  if (argc - optind != 3) {
    fprintf(stderr, "usage: floor [-b] [-a ANNOUNCEMENT] INBOUND DIRS LOG\n");
    return 64;
  }
  const char* inbound = argv[optind];
  const char* dirs = argv[optind + 1];
  const char* log_path = argv[optind + 2];
  const int keep_log = strcmp(log_path, "-") != 0;

  DIR* folder = opendir(inbound);
  if (folder == NULL) Fail("opendir", inbound);
  size_t count = 0;
  size_t capacity = 1024;
  char** tickets = malloc(capacity * sizeof *tickets);
  for (struct dirent* item; (item = readdir(folder)) != NULL;) {
    if (!EndsWithTic(item->d_name)) continue;
    if (count == capacity) tickets = realloc(tickets, (capacity *= 2) * sizeof *tickets);
    tickets[count++] = strdup(item->d_name);
  }
  closedir(folder);
  qsort(tickets, count, sizeof *tickets, ByName);

  const int log = keep_log ? open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  if (keep_log && log < 0) Fail("open", log_path);
  struct Entry* entries = calloc(count ? count : 1, sizeof *entries);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    char path[4096];
    char text[4096];
    snprintf(path, sizeof path, "%s/%s", inbound, tickets[i]);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) Fail("open", path);
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0) Fail("read", path);
    text[n] = '\0';

    struct Entry* entry = &entries[kept];
    char file[kName];
    ValueOf(text, "Area", entry->area);
    ValueOf(text, "File", file);
    Lower(file);
    snprintf(path, sizeof path, "%s/%s", inbound, file);
    struct stat st;
    if (stat(path, &st) != 0) continue;
    entry->order = kept++;
    memset(entry->record, ' ', kRecord);
    memcpy(entry->record, file, strlen(file));

    if (keep_log) {
      char line[256];
      const int length =
          snprintf(line, sizeof line, "+ Adding %s to AREA %s\r\n", file, entry->area);
      WriteAll(log, line, (size_t)length, log_path);
    }
  }
  if (keep_log) close(log);

  qsort(entries, kept, sizeof *entries, ByArea);
  for (size_t at = 0; at < kept;) {
    size_t end = at + 1;
    while (end < kept && strcmp(entries[end].area, entries[at].area) == 0) ++end;
    WriteList(dirs, &entries[at], end - at, backup);
    at = end;
  }
  FlushFolder(dirs);
  if (announcement != NULL) WriteAnnouncement(announcement, entries, kept);
  return 0;
}
