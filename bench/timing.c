/* Runs several commands many times, interleaved so that drift on the machine
 * touches each alike, with standard output on /dev/null. Prints, for each,
 * its name and the median wall time in microseconds. Their standard error
 * goes to /dev/null too.
 * With --all it prints every run instead, a line each: the round, the
 * command's place (from 0), the wall time and the processor time (user and
 * system) in microseconds, so that commands run side by side in a round can
 * be compared with each other.
 * Usage: timing [--all] RUNS command args... -- command args... [-- ...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { kMaxCommands = 8 };

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  char **commands[kMaxCommands];
  int count = 0;
  const int all = argc > 1 && strcmp(argv[1], "--all") == 0;
  const int first = 1 + all;
  const int runs = argc > first ? atoi(argv[first]) : 0;
  if (runs < 1) {
    fprintf(stderr, "usage: timing [--all] RUNS command... [-- command...]\n");
    return 2;
  }
  for (int i = first + 1; i < argc && count < kMaxCommands; ++i) {
    commands[count++] = &argv[i];
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    if (i < argc) argv[i] = NULL;
  }

  double *seconds = calloc((size_t)(runs * count), sizeof *seconds);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  /* head and file complain on standard error about the missing names. */
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  for (int run = 0; run < runs; ++run) {
    for (int c = 0; c < count; ++c) {
      struct timespec start, end;
      pid_t pid;
      int status;
      clock_gettime(CLOCK_MONOTONIC, &start);
      if (posix_spawn(&pid, commands[c][0], &actions, NULL, commands[c], environ) != 0) {
        fprintf(stderr, "timing: cannot start %s\n", commands[c][0]);
        return 2;
      }
      struct rusage usage;
      wait4(pid, &status, 0, &usage);
      clock_gettime(CLOCK_MONOTONIC, &end);
      seconds[c * runs + run] = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
      if (all) {
        const double processor = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                 (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        printf("%d %d %.1f %.1f\n", run, c, seconds[c * runs + run] * 1e6, processor * 1e6);
      }
    }
  }
  for (int c = 0; c < count && !all; ++c) {
    qsort(seconds + c * runs, (size_t)runs, sizeof *seconds, by_value);
    printf("%s %.1f\n", commands[c][0], seconds[c * runs + runs / 2] * 1e6);
  }
  return 0;
}
