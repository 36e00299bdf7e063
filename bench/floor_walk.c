/* The walk floor: what listing a tree and one status call per entry cost here.
 *
 *   floor_walk [THREADS] DIR
 *
 * THREADS threads (default: one per hardware thread) list DIR and every
 * folder below it: each folder is opened, read with readdir and every entry
 * in it gets an fstatat (no link followed) relative to the open folder.
 * Folders are handed out to the threads as they are found: a thread that
 * finds subfolders puts them on a shared stack, idle threads take from it; the
 * stack's lock is taken once per folder, never per file.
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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct stack {
  char** items;
  size_t n, cap;
  int busy; /* threads listing a folder: they may still push */
  pthread_mutex_t mu;
  pthread_cond_t cv;
};

struct counts {
  unsigned long long files, dirs, others, bytes, errors;
};

static struct stack todo = {NULL, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

static void push_locked(char* path) {
  if (todo.n == todo.cap) {
    todo.cap = todo.cap ? todo.cap * 2 : 1024;
    todo.items = realloc(todo.items, todo.cap * sizeof *todo.items);
    if (!todo.items) {
      perror("floor_walk");
      exit(2);
    }
  }
  todo.items[todo.n++] = path;
}

/* Lists one folder; the subfolders found are returned in *subs. */
static void list_folder(const char* path, struct counts* c, char*** subs, size_t* nsubs,
                        size_t* capsubs) {
  int dfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    fprintf(stderr, "floor_walk: %s: %s\n", path, strerror(errno));
    c->errors++;
    return;
  }
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    c->errors++;
    return;
  }
  size_t plen = strlen(path);
  struct dirent* e;
  for (;;) {
    errno = 0;
    e = readdir(d);
    if (!e) {
      if (errno) {
        fprintf(stderr, "floor_walk: %s: %s\n", path, strerror(errno));
        c->errors++;
      }
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fprintf(stderr, "floor_walk: %s/%s: %s\n", path, name, strerror(errno));
      c->errors++;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      size_t nlen = strlen(name);
      char* sub = malloc(plen + nlen + 2);
      if (!sub) {
        perror("floor_walk");
        exit(2);
      }
      memcpy(sub, path, plen);
      sub[plen] = '/';
      memcpy(sub + plen + 1, name, nlen + 1);
      if (*nsubs == *capsubs) {
        *capsubs = *capsubs ? *capsubs * 2 : 64;
        *subs = realloc(*subs, *capsubs * sizeof **subs);
        if (!*subs) {
          perror("floor_walk");
          exit(2);
        }
      }
      (*subs)[(*nsubs)++] = sub;
      c->dirs++;
    } else if (S_ISREG(st.st_mode)) {
      c->files++;
      c->bytes += (unsigned long long)st.st_size;
    } else {
      c->others++;
    }
  }
  closedir(d);
}

static void* worker(void* arg) {
  struct counts* c = arg;
  char** subs = NULL;
  size_t nsubs = 0, capsubs = 0;
  pthread_mutex_lock(&todo.mu);
  for (;;) {
    while (todo.n == 0 && todo.busy > 0) pthread_cond_wait(&todo.cv, &todo.mu);
    if (todo.n == 0) break; /* nothing left and nobody listing: done */
    char* path = todo.items[--todo.n];
    todo.busy++;
    pthread_mutex_unlock(&todo.mu);

    nsubs = 0;
    list_folder(path, c, &subs, &nsubs, &capsubs);
    free(path);

    pthread_mutex_lock(&todo.mu);
    for (size_t i = 0; i < nsubs; i++) push_locked(subs[i]);
    todo.busy--;
    if (nsubs > 0 || (todo.n == 0 && todo.busy == 0)) pthread_cond_broadcast(&todo.cv);
  }
  pthread_mutex_unlock(&todo.mu);
  free(subs);
  return NULL;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  long threads = sysconf(_SC_NPROCESSORS_ONLN);
  const char* top;
  if (argc == 3) {
    threads = strtol(argv[1], NULL, 10);
    top = argv[2];
  } else if (argc == 2) {
    top = argv[1];
  } else {
    fprintf(stderr, "usage: floor_walk [THREADS] DIR\n");
    return 2;
  }
  if (threads < 1) threads = 1;
  char* first = strdup(top);
  size_t len = strlen(first);
  while (len > 1 && first[len - 1] == '/') first[--len] = 0;
  push_locked(first);

  pthread_t* tids = calloc((size_t)threads, sizeof *tids);
  struct counts* per = calloc((size_t)threads, sizeof *per);
  if (!tids || !per) {
    perror("floor_walk");
    return 2;
  }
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
