/* For .ci/windows: serves a file's bytes through named pipes to a program,
   as a pipe server on Windows would, so the Windows build can be compared
   with the Linux build on streams.
   Usage: serve-pipe HOW FILE PROGRAM [WORD...]
   Starts PROGRAM with the words, its standard output and error this
   program's own, and exits with PROGRAM's status. Each word that begins
   with \\.\pipe\ names a pipe served here; with none, one is made and its
   name goes last. Each pipe writes FILE's bytes once PROGRAM opens it, and
   HOW says how:
     close       then closes the pipe;
     disconnect  then flushes and disconnects it;
     late:MS     waits MS milliseconds after PROGRAM opens it, then closes
                 it; the most pipes PROGRAM held open at once while they
                 waited is written to the file named by SERVE_PIPE_PEAK;
     busy:MS     keeps the pipe's only instance busy with a reader of its
                 own for MS milliseconds after PROGRAM starts, then serves
                 PROGRAM and closes it;
     break:MS    keeps the only instance busy as busy does, with PROGRAM on
                 a console of its own, and sends that console Ctrl-C once
                 MS milliseconds have passed; the pipe is never served. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMostPipes = 64 };

enum How { kClose, kDisconnect, kLate, kBusy, kBreak };

static enum How how;
static DWORD milliseconds;
static char bytes[1 << 20];
static size_t length;

struct Pipe {
  char name[MAX_PATH];
  HANDLE server;
  HANDLE holder;
  HANDLE thread;
};
static struct Pipe pipes[kMostPipes];
static int pipe_count;

static CRITICAL_SECTION peak_lock;
static int waiting_now;
static int waiting_most;

static void Waiting(int change) {
  EnterCriticalSection(&peak_lock);
  waiting_now += change;
  if (waiting_now > waiting_most) waiting_most = waiting_now;
  LeaveCriticalSection(&peak_lock);
}

static DWORD WINAPI Serve(void* argument) {
  struct Pipe* pipe = argument;
  if (pipe->holder != NULL) {
    /* The only instance stays busy until the holder lets go; then it waits
       for the next reader, which is PROGRAM. */
    Sleep(milliseconds);
    CloseHandle(pipe->holder);
    DisconnectNamedPipe(pipe->server);
  }
  if (ConnectNamedPipe(pipe->server, NULL) || GetLastError() == ERROR_PIPE_CONNECTED) {
    if (how == kLate) {
      Waiting(1);
      Sleep(milliseconds);
      Waiting(-1);
    }
    DWORD put = 0;
    for (size_t at = 0; at < length; at += put) {
      if (!WriteFile(pipe->server, bytes + at, (DWORD)(length - at), &put, NULL)) break;
    }
    FlushFileBuffers(pipe->server);
    if (how == kDisconnect) DisconnectNamedPipe(pipe->server);
  }
  CloseHandle(pipe->server);
  return 0;
}

static BOOL WINAPI IgnoreBreak(DWORD event) {
  (void)event;
  return TRUE;
}

/* Joins PROGRAM's console just long enough to send it Ctrl-C. */
static int SendBreak(DWORD pid) {
  SetConsoleCtrlHandler(IgnoreBreak, TRUE);
  FreeConsole();
  if (!AttachConsole(pid)) return 0;
  const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  Sleep(50);
  FreeConsole();
  return sent;
}

static int ParseHow(const char* word) {
  const char* colon = strchr(word, ':');
  const size_t stem = colon == NULL ? strlen(word) : (size_t)(colon - word);
  static const struct {
    const char* word;
    enum How how;
    int timed;
  } hows[] = {{"close", kClose, 0},
              {"disconnect", kDisconnect, 0},
              {"late", kLate, 1},
              {"busy", kBusy, 1},
              {"break", kBreak, 1}};
  for (size_t i = 0; i < sizeof hows / sizeof hows[0]; ++i) {
    if (strlen(hows[i].word) != stem || strncmp(word, hows[i].word, stem) != 0) continue;
    if ((colon != NULL) != (hows[i].timed != 0)) return 0;
    how = hows[i].how;
    if (colon != NULL) milliseconds = (DWORD)strtoul(colon + 1, NULL, 10);
    return 1;
  }
  return 0;
}

static int MakePipe(const char* name) {
  if (pipe_count == kMostPipes) return 0;
  struct Pipe* pipe = &pipes[pipe_count];
  snprintf(pipe->name, sizeof pipe->name, "%s", name);
  pipe->server = CreateNamedPipeA(pipe->name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 0, 0, NULL);
  if (pipe->server == INVALID_HANDLE_VALUE) return 0;
  if (how == kBusy || how == kBreak) {
    pipe->holder = CreateFileA(pipe->name, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (pipe->holder == INVALID_HANDLE_VALUE) return 0;
    ConnectNamedPipe(pipe->server, NULL);
  }
  ++pipe_count;
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 4 || !ParseHow(argv[1])) {
    fprintf(stderr, "usage: serve-pipe close|disconnect|late:MS|busy:MS|break:MS FILE PROGRAM [WORD...]\n");
    return 2;
  }
  InitializeCriticalSection(&peak_lock);
  FILE* in = fopen(argv[2], "rb");
  if (in == NULL) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  length = fread(bytes, 1, sizeof bytes, in);
  fclose(in);

  static char line[32768];
  size_t used = (size_t)snprintf(line, sizeof line, "\"%s\"", argv[3]);
  for (int i = 4; i < argc; ++i) {
    if (strncmp(argv[i], "\\\\.\\pipe\\", 9) == 0 && !MakePipe(argv[i])) {
      fprintf(stderr, "cannot make %s\n", argv[i]);
      return 2;
    }
    used += (size_t)snprintf(line + used, sizeof line - used, " \"%s\"", argv[i]);
  }
  if (pipe_count == 0) {
    char name[64];
    snprintf(name, sizeof name, "\\\\.\\pipe\\tavik-ci-%lu", GetCurrentProcessId());
    if (!MakePipe(name)) {
      fprintf(stderr, "cannot make %s\n", name);
      return 2;
    }
    snprintf(line + used, sizeof line - used, " %s", name);
  }

  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  DWORD flags = 0;
  if (how == kBreak) {
    /* A console of its own, for Ctrl-C to reach it, and this program's
       streams all the same. */
    flags = CREATE_NEW_CONSOLE;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessA(argv[3], line, NULL, NULL, TRUE, flags, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "cannot start %s: error %lu\n", argv[3], GetLastError());
    return 2;
  }
  if (how == kBreak) {
    Sleep(milliseconds);
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_TIMEOUT) {
      fprintf(stderr, "%s ended before Ctrl-C\n", argv[3]);
    } else if (!SendBreak(process.dwProcessId)) {
      fprintf(stderr, "cannot send Ctrl-C: error %lu\n", GetLastError());
    }
    WaitForSingleObject(process.hProcess, INFINITE);
  } else {
    for (int i = 0; i < pipe_count; ++i) pipes[i].thread = CreateThread(NULL, 0, Serve, &pipes[i], 0, NULL);
    WaitForSingleObject(process.hProcess, INFINITE);
    /* A pipe PROGRAM never opened leaves its server waiting for a reader:
       one stands in for it. */
    for (int i = 0; i < pipe_count; ++i) {
      if (pipes[i].thread == NULL) continue;
      while (WaitForSingleObject(pipes[i].thread, 10) == WAIT_TIMEOUT) {
        const HANDLE reader = CreateFileA(pipes[i].name, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
      }
    }
  }
  const char* peak = getenv("SERVE_PIPE_PEAK");
  if (how == kLate && peak != NULL) {
    FILE* out = fopen(peak, "wb");
    if (out != NULL) {
      fprintf(out, "%d\n", waiting_most);
      fclose(out);
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
