/* The walk floor: what listing a tree and one status call per entry cost here.
 *
 *   floor_walk [THREADS] DIR
 *
 * THREADS threads (default: one per hardware thread) list DIR and every
 * folder below it: each folder is opened, read with getdents64 and every entry
 * in it gets an fstatat (no link followed) relative to the open folder.
 * Work is handed out to the threads as it is found, through a shared stack
 * whose lock is taken once per item, never per file: a folder to list, or a
 * batch of BATCH names of a folder being listed. A thread that lists a
 * folder asks for the status of its names itself while they are fewer than
 * BATCH; past that it puts each full batch on the stack for idle threads and
 * reads on, so that the names of one huge folder are asked for side by side
 * (a folder of fewer names is listed and statted by one thread, as before).
 * Whoever asks for the status of a batch puts the subfolders it finds on the
 * stack; the folder's descriptor is closed by the last one done with it.
 *
 * Prints the files, folders and bytes seen and walk_seconds, the time from
 * the start of the first thread to the end of the last (the program's own
 * start-up left out). Exit status 1 when an entry could not be listed or its
 * status not read.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "floor_common.h"

#define BATCH 1024

/* An open folder shared by the batches of its names. */
struct folder {
  int dfd;
  char* path;
  atomic_int refs;
};

/* Names of one folder (each ended by a NUL) whose status is to be asked. */
struct batch {
  struct folder* folder;
  char* names;
  size_t count, used, cap;
};

/* A work item: a folder to list (path) or a batch to stat. */
struct item {
  char* path;
  struct batch* batch;
};

struct stack {
  struct item* items;
  size_t n, cap;
  int busy; /* threads at work on an item: they may still push */
  pthread_mutex_t mu;
  pthread_cond_t cv;
};

struct counts {
  unsigned long long files, dirs, others, bytes, errors;
};

static struct stack todo = {NULL, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

static void* need(void* p) {
  if (!p) {
    perror("floor_walk");
    exit(2);
  }
  return p;
}

static void push_locked(struct item it) {
  if (todo.n == todo.cap) {
    todo.cap = todo.cap ? todo.cap * 2 : 1024;
    todo.items = need(realloc(todo.items, todo.cap * sizeof *todo.items));
  }
  todo.items[todo.n++] = it;
}

static void push(struct item* its, size_t n) {
  pthread_mutex_lock(&todo.mu);
  for (size_t i = 0; i < n; i++) push_locked(its[i]);
  if (n > 0) pthread_cond_broadcast(&todo.cv);
  pthread_mutex_unlock(&todo.mu);
}

static void let_go(struct folder* f) {
  if (atomic_fetch_sub(&f->refs, 1) != 1) return;
  close(f->dfd);
  free(f->path);
  free(f);
}

static struct batch* new_batch(struct folder* f) {
  struct batch* b = need(calloc(1, sizeof *b));
  b->folder = f;
  b->cap = BATCH * 32;
  b->names = need(malloc(b->cap));
  atomic_fetch_add(&f->refs, 1);
  return b;
}

static void add_name(struct batch* b, const char* name) {
  size_t len = strlen(name) + 1;
  if (b->used + len > b->cap) {
    while (b->used + len > b->cap) b->cap *= 2;
    b->names = need(realloc(b->names, b->cap));
  }
  memcpy(b->names + b->used, name, len);
  b->used += len;
  b->count++;
}

/* Asks for the status of a batch's names; the subfolders found go on the stack. */
static void stat_batch(struct batch* b, struct counts* c) {
  struct folder* f = b->folder;
  size_t plen = strlen(f->path);
  struct item subs[64];
  size_t nsubs = 0;
  for (size_t at = 0; at < b->used;) {
    const char* name = b->names + at;
    size_t nlen = strlen(name);
    at += nlen + 1;
    struct stat st;
    if (fstatat(f->dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fprintf(stderr, "floor_walk: %s/%s: %s\n", f->path, name, strerror(errno));
      c->errors++;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      char* sub = need(malloc(plen + nlen + 2));
      memcpy(sub, f->path, plen);
      sub[plen] = '/';
      memcpy(sub + plen + 1, name, nlen + 1);
      subs[nsubs++] = (struct item){sub, NULL};
      if (nsubs == 64) {
        push(subs, nsubs);
        nsubs = 0;
      }
      c->dirs++;
    } else if (S_ISREG(st.st_mode)) {
      c->files++;
      c->bytes += (unsigned long long)st.st_size;
    } else {
      c->others++;
    }
  }
  push(subs, nsubs);
  free(b->names);
  free(b);
  let_go(f);
}

/* Lists one folder: full batches of its names go on the stack, the last is
 * statted here. */
static void list_folder(char* path, struct counts* c) {
  int dfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    fprintf(stderr, "floor_walk: %s: %s\n", path, strerror(errno));
    c->errors++;
    free(path);
    return;
  }
  struct folder* f = need(malloc(sizeof *f));
  f->dfd = dfd;
  f->path = path;
  atomic_init(&f->refs, 1);
  struct batch* b = new_batch(f);
  /* Read straight from the folder's descriptor (getdents64): nothing else
   * uses its position, and fstatat does not move it. */
  static _Thread_local char buf[1 << 15];
  for (;;) {
    ssize_t n = getdents64(dfd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "floor_walk: %s: %s\n", path, strerror(errno));
      c->errors++;
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const struct dirent64* e = (const struct dirent64*)(buf + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      add_name(b, name);
      if (b->count == BATCH) {
        struct item it = {NULL, b};
        push(&it, 1);
        b = new_batch(f);
      }
    }
  }
  stat_batch(b, c);
  let_go(f);
}

static void* worker(void* arg) {
  struct counts* c = arg;
  pthread_mutex_lock(&todo.mu);
  for (;;) {
    while (todo.n == 0 && todo.busy > 0) pthread_cond_wait(&todo.cv, &todo.mu);
    if (todo.n == 0) break; /* nothing left and nobody at work: done */
    struct item it = todo.items[--todo.n];
    todo.busy++;
    pthread_mutex_unlock(&todo.mu);

    if (it.batch) {
      stat_batch(it.batch, c);
    } else {
      list_folder(it.path, c);
    }

    pthread_mutex_lock(&todo.mu);
    todo.busy--;
    if (todo.n == 0 && todo.busy == 0) pthread_cond_broadcast(&todo.cv);
  }
  pthread_mutex_unlock(&todo.mu);
  return NULL;
}

int main(int argc, char** argv) {
  long threads;
  const char* top;
  if (!floor_args(argc, argv, "floor_walk [THREADS] DIR", &threads, &top)) return 2;
  char* first = need(strdup(top));
  size_t len = strlen(first);
  while (len > 1 && first[len - 1] == '/') first[--len] = 0;
  push_locked((struct item){first, NULL});

  pthread_t* tids = need(calloc((size_t)threads, sizeof *tids));
  struct counts* per = need(calloc((size_t)threads, sizeof *per));
  double t0 = now();
  for (long i = 0; i < threads; i++) {
    if (pthread_create(&tids[i], NULL, worker, &per[i]) != 0) {
      perror("floor_walk: pthread_create");
      return 2;
    }
  }
  struct counts sum = {0, 0, 0, 0, 0};
  for (long i = 0; i < threads; i++) {
    pthread_join(tids[i], NULL);
    sum.files += per[i].files;
    sum.dirs += per[i].dirs;
    sum.others += per[i].others;
    sum.bytes += per[i].bytes;
    sum.errors += per[i].errors;
  }
  double took = now() - t0;
  printf(
      "files %llu folders %llu others %llu bytes %llu errors %llu threads %ld walk_seconds %.6f\n",
      sum.files, sum.dirs, sum.others, sum.bytes, sum.errors, threads, took);
  return sum.errors ? 1 : 0;
}
