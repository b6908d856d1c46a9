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

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: threads COUNT command args...\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("threads: fork");
    return 2;
  }
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0); /* stopped at the exec */
  if (!WIFSTOPPED(status)) {
    fprintf(stderr, "threads: %s did not start\n", argv[2]);
    return 2;
  }
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)(PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, pid, NULL, NULL);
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
