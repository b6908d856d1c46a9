/* Prints the peak resident memory (VmHWM, KiB) of one run of a command, read
 * just before the process exits. The rusage a parent gets for its child is
 * no use here: when the child execs, the kernel folds the high-water mark of
 * the memory it came from (the parent's) into it.
 * Usage: peak command args... */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "traced.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak command args...\n");
    return 2;
  }
  pid_t pid = start_traced(argv + 1, 1, PTRACE_O_TRACEEXIT);
  if (pid < 0) {
    fprintf(stderr, "peak: %s did not start\n", argv[1]);
    return 2;
  }
  int status;
  waitpid(pid, &status, 0); /* stopped at the exit, memory still in place */

  char path[64], line[256];
  long kib = -1;
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE *info = fopen(path, "r");
  while (info != NULL && fgets(line, sizeof line, info) != NULL) {
    if (sscanf(line, "VmHWM: %ld", &kib) == 1) break;
  }
  if (info != NULL) fclose(info);
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  waitpid(pid, &status, 0);
  if (kib < 0) {
    fprintf(stderr, "peak: no VmHWM for %s\n", argv[1]);
    return 2;
  }
  printf("%ld\n", kib);
  return 0;
}
