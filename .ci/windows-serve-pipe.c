/* For .ci/windows: serves a file's bytes through a named pipe to a program,
   as a pipe server on Windows would, so the Windows build can be compared
   with the Linux build on a stream.
   Usage: serve-pipe close|disconnect FILE PROGRAM [WORD...]
   Starts PROGRAM with the words and the pipe's name (\\.\pipe\...) last,
   its standard output and error this program's own; writes FILE's bytes to
   the pipe once PROGRAM opens it; ends the session by closing the pipe, or
   by flushing and disconnecting it; and exits with PROGRAM's status. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static char name[64];

/* A program that ends without opening the pipe leaves the server waiting
   for a reader: one stands in for it. */
static DWORD WINAPI StandIn(void* process) {
  WaitForSingleObject((HANDLE)process, INFINITE);
  const HANDLE reader = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[1], "close") != 0 && strcmp(argv[1], "disconnect") != 0)) {
    fprintf(stderr, "usage: serve-pipe close|disconnect FILE PROGRAM [WORD...]\n");
    return 2;
  }
  const int disconnect = strcmp(argv[1], "disconnect") == 0;
  static char bytes[1 << 20];
  FILE* in = fopen(argv[2], "rb");
  if (in == NULL) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  const size_t length = fread(bytes, 1, sizeof bytes, in);
  fclose(in);

  snprintf(name, sizeof name, "\\\\.\\pipe\\tavik-ci-%lu", GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 0, 0, NULL);
  if (server == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot make %s\n", name);
    return 2;
  }
  static char line[32768];
  size_t used = (size_t)snprintf(line, sizeof line, "\"%s\"", argv[3]);
  for (int i = 4; i < argc; ++i) used += (size_t)snprintf(line + used, sizeof line - used, " \"%s\"", argv[i]);
  snprintf(line + used, sizeof line - used, " %s", name);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(argv[3], line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "cannot start %s: error %lu\n", argv[3], GetLastError());
    return 2;
  }
  const HANDLE watch = CreateThread(NULL, 0, StandIn, process.hProcess, 0, NULL);
  if (ConnectNamedPipe(server, NULL) || GetLastError() == ERROR_PIPE_CONNECTED) {
    DWORD put = 0;
    for (size_t at = 0; at < length; at += put) {
      if (!WriteFile(server, bytes + at, (DWORD)(length - at), &put, NULL)) break;
    }
    FlushFileBuffers(server);
    if (disconnect) DisconnectNamedPipe(server);
  }
  CloseHandle(server);
  WaitForSingleObject(process.hProcess, INFINITE);
  if (watch != NULL) WaitForSingleObject(watch, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
