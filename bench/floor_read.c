/* The read floor: what opening files and reading exactly the bytes an exact
 * checker must read cost here.
 *
 *   floor_read [THREADS] JOBS
 *
 * JOBS holds one record per file, "BYTES PATH" ended by a NUL byte: read the
 * first BYTES bytes of PATH (the runner lists the files of duplicate sets in
 * full and the first 4 KiB of every other file that shares its size). THREADS
 * readers (default: one per hardware thread) take the records in their order,
 * a batch at a time (at most 64 files and about 1 MiB each batch, so that
 * big files spread over the readers), and open, fstat, pread (1 MiB at most a
 * call, into a buffer of their own) and close every file. The fstat is the
 * check a careful checker must make of what it opened (that it is the file
 * it listed, of the size it listed) before it compares its bytes: velm does
 * it for every file it opens, and so does this floor (FLOOR_NO_STATUS=1 in
 * the environment leaves it out, the floor of the earlier rounds). On Linux each reader first takes a table of
 * descriptors of its own (unshare CLONE_FILES), as velm's readers do: the
 * opens and closes then do not wait on the lock of one table that every
 * thread shares (FLOOR_SHARED_TABLE=1 in the environment keeps the one table).
 *
 * Prints the files and bytes read and read_seconds, from the start of the
 * first reader to the end of the last (loading JOBS left out). Exit status 1
 * when a file could not be opened or held fewer bytes than listed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "floor_common.h"

#define BUF_BYTES (1u << 20)
#define BATCH_FILES 64
#define BATCH_BYTES (1ull << 20)

struct job {
  const char* path;
  unsigned long long bytes;
};

static struct job* jobs;
static size_t njobs;
static size_t* batch_start; /* batch b is jobs[batch_start[b], batch_start[b + 1]) */
static size_t nbatches;
static atomic_size_t next_batch;

struct result {
  unsigned long long files, bytes, errors;
};

static int with_status = 1;

static void read_one(const struct job* j, char* buf, struct result* r) {
  int fd = open(j->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "floor_read: %s: %s\n", j->path, strerror(errno));
    r->errors++;
    return;
  }
  if (with_status) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (unsigned long long)st.st_size < j->bytes) {
      fprintf(stderr, "floor_read: %s: not the regular file of at least %llu bytes listed\n",
              j->path, j->bytes);
      r->errors++;
      close(fd);
      return;
    }
  }
  unsigned long long off = 0;
  while (off < j->bytes) {
    size_t want = j->bytes - off < BUF_BYTES ? (size_t)(j->bytes - off) : BUF_BYTES;
    ssize_t n = pread(fd, buf, want, (off_t)off);
    if (n <= 0) {
      fprintf(stderr, "floor_read: %s: %s after %llu of %llu bytes\n", j->path,
              n < 0 ? strerror(errno) : "end of file", off, j->bytes);
      r->errors++;
      break;
    }
    off += (unsigned long long)n;
  }
  close(fd);
  r->files++;
  r->bytes += off;
}

static int own_tables = 1;

static void* reader(void* arg) {
  struct result* r = arg;
#if defined(__linux__)
  if (own_tables && unshare(CLONE_FILES) != 0) {
    perror("floor_read: unshare");
    exit(2);
  }
#endif
  char* buf = aligned_alloc(4096, BUF_BYTES);
  if (!buf) {
    perror("floor_read");
    exit(2);
  }
  for (;;) {
    size_t b = atomic_fetch_add_explicit(&next_batch, 1, memory_order_relaxed);
    if (b >= nbatches) break;
    for (size_t i = batch_start[b]; i < batch_start[b + 1]; i++) read_one(&jobs[i], buf, r);
  }
  free(buf);
  return NULL;
}

static char* slurp(const char* path, size_t* len) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NULL;
  size_t cap = 1 << 20, n = 0;
  char* data = malloc(cap + 1);
  for (;;) {
    if (n == cap) {
      cap *= 2;
      data = realloc(data, cap + 1);
    }
    if (!data) return NULL;
    ssize_t k = read(fd, data + n, cap - n);
    if (k < 0) {
      close(fd);
      return NULL;
    }
    if (k == 0) break;
    n += (size_t)k;
  }
  close(fd);
  data[n] = 0;
  *len = n;
  return data;
}

int main(int argc, char** argv) {
  long threads;
  const char* list;
  if (!floor_args(argc, argv, "floor_read [THREADS] JOBS", &threads, &list)) return 2;
  const char* shared = getenv("FLOOR_SHARED_TABLE");
  if (shared && strcmp(shared, "1") == 0) own_tables = 0;
  const char* no_status = getenv("FLOOR_NO_STATUS");
  if (no_status && strcmp(no_status, "1") == 0) with_status = 0;
  size_t len;
  char* data = slurp(list, &len);
  if (!data) {
    fprintf(stderr, "floor_read: %s: %s\n", list, strerror(errno));
    return 2;
  }
  size_t cap = 1024;
  jobs = malloc(cap * sizeof *jobs);
  unsigned long long listed = 0;
  for (char* p = data; p < data + len;) {
    char* end = memchr(p, 0, (size_t)(data + len - p));
    char* space = memchr(p, ' ', end ? (size_t)(end - p) : 0);
    if (!end || !space) {
      fprintf(stderr, "floor_read: %s: a record is not \"BYTES PATH\" ended by a NUL\n", list);
      return 2;
    }
    if (njobs == cap) {
      cap *= 2;
      jobs = realloc(jobs, cap * sizeof *jobs);
      if (!jobs) {
        perror("floor_read");
        return 2;
      }
    }
    jobs[njobs].bytes = strtoull(p, NULL, 10);
    jobs[njobs].path = space + 1;
    listed += jobs[njobs].bytes;
    njobs++;
    p = end + 1;
  }
  batch_start = malloc((njobs + 2) * sizeof *batch_start);
  size_t in_batch = 0;
  unsigned long long batch_bytes = 0;
  for (size_t i = 0; i < njobs; i++) {
    if (in_batch == 0) batch_start[nbatches++] = i;
    in_batch++;
    batch_bytes += jobs[i].bytes;
    if (in_batch == BATCH_FILES || batch_bytes >= BATCH_BYTES) in_batch = 0, batch_bytes = 0;
  }
  batch_start[nbatches] = njobs;

  pthread_t* tids = calloc((size_t)threads, sizeof *tids);
  struct result* per = calloc((size_t)threads, sizeof *per);
  double t0 = now();
  for (long i = 0; i < threads; i++) {
    if (pthread_create(&tids[i], NULL, reader, &per[i]) != 0) {
      perror("floor_read: pthread_create");
      return 2;
    }
  }
  struct result sum = {0, 0, 0};
  for (long i = 0; i < threads; i++) {
    pthread_join(tids[i], NULL);
    sum.files += per[i].files;
    sum.bytes += per[i].bytes;
    sum.errors += per[i].errors;
  }
  double took = now() - t0;
  printf("files %llu bytes %llu listed %llu errors %llu threads %ld read_seconds %.6f\n", sum.files,
         sum.bytes, listed, sum.errors, threads, took);
  return sum.errors || sum.bytes != listed ? 1 : 0;
}
