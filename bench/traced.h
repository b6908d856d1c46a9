/* What the benches that watch a run from outside it (peak.c, threads.c)
 * share: the command started under ptrace, held at its exec, before its
 * first instruction, until the options that say what stops it are set. */
#ifndef TAVIK_BENCH_TRACED_H
#define TAVIK_BENCH_TRACED_H

#include <stdio.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

/* Starts COMMAND (its standard output on /dev/null if QUIET), sets OPTIONS
 * and lets it run; its process, or -1 if it could not start. */
static pid_t start_traced(char **command, int quiet, long options) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    if (quiet && freopen("/dev/null", "w", stdout) == NULL) _exit(127);
    execvp(command[0], command);
    _exit(127);
  }
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)options);
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  return pid;
}

#endif
