/* The Windows floors: what listing a tree and reading exactly the bytes an
 * exact checker must read cost on Windows (under wine, where every call that
 * reaches the file system is a round trip to the wine server). Built with
 * mingw (i686-w64-mingw32-gcc -O2 -municode) by run_bench.py --wine.
 *
 *   floor_win32 walk THREADS DIR
 *   floor_win32 read THREADS JOBS
 *   floor_win32 start
 *
 * walk: THREADS threads list the tree below DIR with FindFirstFileExW
 * (FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH) and FindNextFileW; the listing
 * gives every entry's size, times and attributes, so no file is opened.
 * Folders (not reparse points) are handed out to the threads as they are
 * found, from a shared stack whose lock is taken once per folder. Prints the
 * folders and files seen and walk_seconds.
 *
 * read: JOBS holds one record per file, "BYTES PATH" ended by a NUL byte,
 * PATH a Windows path in UTF-8: read the first BYTES bytes of PATH (the
 * runner lists the files of duplicate sets in full and the first 4 KiB of
 * every other file that shares its size). THREADS readers take the records
 * in their order a batch at a time (at most 64 files and about 1 MiB a
 * batch) and do CreateFileW, ReadFile (1 MiB at most a call, into a buffer of
 * their own) and CloseHandle for each: no status call, the size to read is
 * in the record. Prints the files and bytes read and read_seconds, from the
 * start of the first reader to the end of the last (loading JOBS left out);
 * exit status 1 when a file could not be opened or held fewer bytes.
 *
 * start: does nothing; its run is the cost of starting a process.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define BUF_BYTES (1u << 20)
#define BATCH_FILES 64
#define BATCH_BYTES (1ull << 20)

static double seconds(void) {
  static LARGE_INTEGER freq;
  LARGE_INTEGER now;
  if (freq.QuadPart == 0) QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart / (double)freq.QuadPart;
}

static void* must(void* p) {
  if (p == NULL) {
    fputs("floor_win32: out of memory\n", stderr);
    exit(2);
  }
  return p;
}

/* ---- walk */

static CRITICAL_SECTION lock;
static CONDITION_VARIABLE more;
static wchar_t** stack;
static size_t depth, room, busy;
static volatile LONG64 folders_seen, files_seen;

static void push(wchar_t* folder) {
  if (depth == room) {
    room = room ? room * 2 : 1024;
    stack = must(realloc(stack, room * sizeof *stack));
  }
  stack[depth++] = folder;
}

static void list_folder(const wchar_t* folder) {
  size_t n = wcslen(folder);
  wchar_t* pattern = must(malloc((n + 3) * sizeof(wchar_t)));
  memcpy(pattern, folder, n * sizeof(wchar_t));
  wcscpy(pattern + n, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, NULL,
                                 FIND_FIRST_EX_LARGE_FETCH);
  free(pattern);
  if (find == INVALID_HANDLE_VALUE) {
    fwprintf(stderr, L"floor_win32: %ls: error %lu\n", folder, GetLastError());
    return;
  }
  LONG64 files = 0;
  do {
    const wchar_t* name = found.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      size_t m = wcslen(name);
      wchar_t* sub = must(malloc((n + m + 2) * sizeof(wchar_t)));
      memcpy(sub, folder, n * sizeof(wchar_t));
      sub[n] = L'\\';
      memcpy(sub + n + 1, name, (m + 1) * sizeof(wchar_t));
      EnterCriticalSection(&lock);
      push(sub);
      WakeConditionVariable(&more);
      LeaveCriticalSection(&lock);
    } else {
      ++files;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  InterlockedAdd64(&files_seen, files);
  InterlockedIncrement64(&folders_seen);
}

static DWORD WINAPI walker(void* arg) {
  (void)arg;
  for (;;) {
    EnterCriticalSection(&lock);
    while (depth == 0 && busy > 0) SleepConditionVariableCS(&more, &lock, INFINITE);
    if (depth == 0) {
      WakeAllConditionVariable(&more);
      LeaveCriticalSection(&lock);
      return 0;
    }
    wchar_t* folder = stack[--depth];
    ++busy;
    LeaveCriticalSection(&lock);
    list_folder(folder);
    free(folder);
    EnterCriticalSection(&lock);
    if (--busy == 0 && depth == 0) WakeAllConditionVariable(&more);
    LeaveCriticalSection(&lock);
  }
}

/* ---- read */

struct job {
  wchar_t* path;
  unsigned long long bytes;
};

static struct job* jobs;
static size_t njobs;
static size_t* batch_start; /* batch b is jobs[batch_start[b], batch_start[b + 1]) */
static size_t nbatches;
static volatile LONG next_batch;

struct result {
  unsigned long long files, bytes, errors;
};

static void read_one(const struct job* j, char* buf, struct result* r) {
  HANDLE h = CreateFileW(j->path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    fwprintf(stderr, L"floor_win32: %ls: error %lu\n", j->path, GetLastError());
    r->errors++;
    return;
  }
  unsigned long long off = 0;
  while (off < j->bytes) {
    DWORD want = j->bytes - off < BUF_BYTES ? (DWORD)(j->bytes - off) : BUF_BYTES;
    DWORD got = 0;
    if (!ReadFile(h, buf, want, &got, NULL) || got == 0) {
      fwprintf(stderr, L"floor_win32: %ls: short read after %llu of %llu bytes\n", j->path, off,
               j->bytes);
      r->errors++;
      break;
    }
    off += got;
  }
  CloseHandle(h);
  r->files++;
  r->bytes += off;
}

static DWORD WINAPI reader(void* arg) {
  struct result* r = arg;
  char* buf = must(malloc(BUF_BYTES));
  for (;;) {
    size_t b = (size_t)InterlockedIncrement(&next_batch) - 1;
    if (b >= nbatches) break;
    for (size_t i = batch_start[b]; i < batch_start[b + 1]; ++i) read_one(&jobs[i], buf, r);
  }
  free(buf);
  return 0;
}

static wchar_t* widen(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
  if (n <= 0) return NULL;
  wchar_t* w = must(malloc((size_t)n * sizeof(wchar_t)));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, w, n);
  return w;
}

static int load_jobs(const wchar_t* file) {
  FILE* fh = _wfopen(file, L"rb");
  if (fh == NULL) return -1;
  size_t cap = 1 << 20, len = 0;
  char* all = must(malloc(cap));
  size_t got;
  while ((got = fread(all + len, 1, cap - len, fh)) > 0) {
    len += got;
    if (len == cap) all = must(realloc(all, cap *= 2));
  }
  fclose(fh);
  size_t jcap = 1024;
  jobs = must(malloc(jcap * sizeof *jobs));
  for (size_t at = 0; at < len;) {
    const char* rec = all + at;
    size_t rlen = strnlen(rec, len - at);
    if (at + rlen == len) break; /* no closing NUL: not a record */
    char* end;
    unsigned long long bytes = strtoull(rec, &end, 10);
    if (end == rec || *end != ' ') return -1;
    wchar_t* path = widen(end + 1);
    if (path == NULL) return -1;
    if (njobs == jcap) jobs = must(realloc(jobs, (jcap *= 2) * sizeof *jobs));
    jobs[njobs].path = path;
    jobs[njobs].bytes = bytes;
    ++njobs;
    at += rlen + 1;
  }
  free(all);
  batch_start = must(malloc((njobs + 1) * sizeof *batch_start));
  unsigned long long in_batch = 0;
  size_t files = 0;
  for (size_t i = 0; i < njobs; ++i) {
    if (files == 0) batch_start[nbatches++] = i;
    in_batch += jobs[i].bytes;
    if (++files == BATCH_FILES || in_batch >= BATCH_BYTES) files = 0, in_batch = 0;
  }
  batch_start[nbatches] = njobs;
  return 0;
}

/* ---- main */

static int usage(void) {
  fputs("usage: floor_win32 walk THREADS DIR | read THREADS JOBS | start\n", stderr);
  return 2;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && wcscmp(argv[1], L"start") == 0) return 0;
  if (argc != 4) return usage();
  int threads = _wtoi(argv[2]);
  if (threads < 1 || threads > MAXIMUM_WAIT_OBJECTS) return usage();
  HANDLE* handles = must(calloc((size_t)threads, sizeof *handles));
  if (wcscmp(argv[1], L"walk") == 0) {
    InitializeCriticalSection(&lock);
    InitializeConditionVariable(&more);
    size_t n = wcslen(argv[3]);
    while (n > 0 && (argv[3][n - 1] == L'\\' || argv[3][n - 1] == L'/')) --n;
    wchar_t* root = must(calloc(n + 1, sizeof(wchar_t)));
    memcpy(root, argv[3], n * sizeof(wchar_t));
    push(root);
    double t0 = seconds();
    for (int i = 0; i < threads; ++i) handles[i] = CreateThread(NULL, 0, walker, NULL, 0, NULL);
    WaitForMultipleObjects((DWORD)threads, handles, TRUE, INFINITE);
    double t = seconds() - t0;
    printf("folders %lld files %lld walk_seconds %.6f\n", folders_seen, files_seen, t);
    return 0;
  }
  if (wcscmp(argv[1], L"read") == 0) {
    if (load_jobs(argv[3]) != 0) {
      fwprintf(stderr, L"floor_win32: %ls: not a job list\n", argv[3]);
      return 2;
    }
    struct result* results = must(calloc((size_t)threads, sizeof *results));
    double t0 = seconds();
    for (int i = 0; i < threads; ++i) {
      handles[i] = CreateThread(NULL, 0, reader, &results[i], 0, NULL);
    }
    WaitForMultipleObjects((DWORD)threads, handles, TRUE, INFINITE);
    double t = seconds() - t0;
    unsigned long long files = 0, bytes = 0, errors = 0;
    for (int i = 0; i < threads; ++i) {
      files += results[i].files;
      bytes += results[i].bytes;
      errors += results[i].errors;
    }
    printf("files %llu bytes %llu read_seconds %.6f\n", files, bytes, t);
    return errors ? 1 : 0;
  }
  return usage();
}
