/* What the POSIX floors share: their clock and their command line,
   "PROGRAM [THREADS] ARG". */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static inline double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* The threads (by default the usable processors; at least 1) and the one
   argument of the command line; 0, with usage on standard error, when the
   command line is not of that shape. */
static inline int floor_args(int argc, char** argv, const char* usage, long* threads,
                             const char** arg) {
  *threads = sysconf(_SC_NPROCESSORS_ONLN);
  if (argc == 3) {
    *threads = strtol(argv[1], NULL, 10);
    *arg = argv[2];
  } else if (argc == 2) {
    *arg = argv[1];
  } else {
    fprintf(stderr, "usage: %s\n", usage);
    return 0;
  }
  if (*threads < 1) *threads = 1;
  return 1;
}
