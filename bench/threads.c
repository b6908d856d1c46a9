/* Prints the most threads a command's process had alive at once, counted
 * exactly: each thread it starts is followed by ptrace from its creation to
 * its end, so none is missed however short it lives, as a look at
 * /proc/PID/status now and then would miss it. Only creations and ends
 * stop the process; its system calls run untouched. Writes the number to
 * COUNT (a file) and ends with the command's status, its output its own,
 * so that what the run reported can be checked as any run's.
 * Usage: threads COUNT command args... */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "traced.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: threads COUNT command args...\n");
    return 2;
  }
  pid_t pid = start_traced(argv + 2, 0, PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  if (pid < 0) {
    fprintf(stderr, "threads: %s did not start\n", argv[2]);
    return 2;
  }
  int status;
  long alive = 1, most = 1;
  int command_status = -1;
  for (;;) {
    pid_t thread = waitpid(-1, &status, __WALL);
    if (thread < 0) break; /* none left */
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      --alive;
      if (thread == pid) command_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal_number = WSTOPSIG(status);
    if (status >> 16 == PTRACE_EVENT_CLONE) {
      /* Counted when made, before it can run and end. */
      if (++alive > most) most = alive;
      signal_number = 0;
    } else if (signal_number == SIGSTOP || signal_number == SIGTRAP) {
      /* A new thread's first stop, or ptrace's own: not the command's. */
      signal_number = 0;
    }
    ptrace(PTRACE_CONT, thread, NULL, (void *)(long)signal_number);
  }
  FILE *count = fopen(argv[1], "w");
  if (command_status < 0 || count == NULL || fprintf(count, "%ld\n", most) < 0 || fclose(count) != 0) {
    fprintf(stderr, "threads: no count for %s\n", argv[2]);
    return 2;
  }
  return command_status;
}
