/* Measures what starting a Windows program costs: the modules its process
   loads, and the wall time from CreateProcess to its end, for tavik.exe
   beside a floor program, interleaved, each with its output sent to NUL.
   Usage: startup RUNS FLOOR TAVIK FILE [CRT_FLOOR]
   CRT_FLOOR, the floor built with the C runtime, is timed alongside when
   given, to show what of tavik.exe's time is the C runtime's own start-up.
   Prints each program's modules and the median times, and exits 1 when
   tavik.exe loads a module the floor does not (msvcrt.dll aside: the C
   runtime that tavik.exe, unlike the floor, imports) or takes more than
   1.1 times the floor's time. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_MODULES 64

struct Modules {
  char names[MAX_MODULES][MAX_PATH];
  int count;
};

static void Add(struct Modules* modules, HANDLE file) {
  char path[MAX_PATH + 8];
  const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, 0);
  if (length == 0 || length >= sizeof path) return;
  const char* name = strrchr(path, '\\');
  name = name == NULL ? path : name + 1;
  for (int i = 0; i < modules->count; ++i) {
    if (_stricmp(modules->names[i], name) == 0) return;
  }
  if (modules->count < MAX_MODULES) {
    strcpy(modules->names[modules->count], name);
    _strlwr(modules->names[modules->count]);
    ++modules->count;
  }
}

static HANDLE NullOutput(void) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  return CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
}

static int Start(const char* program, const char* file, DWORD flags, PROCESS_INFORMATION* process) {
  char line[2 * MAX_PATH + 8];
  snprintf(line, sizeof line, "\"%s\" %s", program, file);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = NullOutput();
  startup.hStdError = startup.hStdOutput;
  const BOOL started = CreateProcessA(program, line, NULL, NULL, TRUE, flags, NULL, NULL, &startup, process);
  CloseHandle(startup.hStdOutput);
  if (!started) fprintf(stderr, "cannot start %s: error %lu\n", program, GetLastError());
  return started;
}

/* Every module the process maps, as a debugger is told of each, the
   program itself left out. */
static int CountModules(const char* program, const char* file, struct Modules* modules) {
  PROCESS_INFORMATION process;
  modules->count = 0;
  if (!Start(program, file, DEBUG_ONLY_THIS_PROCESS, &process)) return 0;
  for (;;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, 30000)) break;
    DWORD answer = DBG_CONTINUE;
    if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile != NULL) {
      Add(modules, event.u.LoadDll.hFile);
      CloseHandle(event.u.LoadDll.hFile);
    } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile != NULL) {
      CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
      answer = DBG_EXCEPTION_NOT_HANDLED;
    }
    const int ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    if (ended) break;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return 1;
}

static double RunOnce(const char* program, const char* file) {
  LARGE_INTEGER frequency, begin, end;
  PROCESS_INFORMATION process;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  if (!Start(program, file, 0, &process)) exit(2);
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return (double)(end.QuadPart - begin.QuadPart) * 1e3 / (double)frequency.QuadPart;
}

static int ByValue(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double Median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, ByValue);
  return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static int Has(const struct Modules* modules, const char* name) {
  for (int i = 0; i < modules->count; ++i) {
    if (strcmp(modules->names[i], name) == 0) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: startup RUNS FLOOR TAVIK FILE [CRT_FLOOR]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const char* floor_program = argv[2];
  const char* tavik = argv[3];
  const char* file = argv[4];
  const char* crt_floor = argc == 6 ? argv[5] : NULL;
  int met = 1;

  static struct Modules floor_modules, tavik_modules;
  if (!CountModules(floor_program, file, &floor_modules) || !CountModules(tavik, file, &tavik_modules)) return 2;
  printf("Modules loaded (the program itself not counted)\n");
  printf("  floor (KERNEL32 only, no C runtime) %3d:", floor_modules.count);
  for (int i = 0; i < floor_modules.count; ++i) printf(" %s", floor_modules.names[i]);
  printf("\n  tavik.exe                           %3d:", tavik_modules.count);
  for (int i = 0; i < tavik_modules.count; ++i) printf(" %s", tavik_modules.names[i]);
  printf("\n");
  for (int i = 0; i < tavik_modules.count; ++i) {
    const char* name = tavik_modules.names[i];
    if (strcmp(name, "msvcrt.dll") != 0 && !Has(&floor_modules, name)) {
      printf("  tavik.exe loads %s, which the floor does not\n", name);
      met = 0;
    }
  }
  printf("  beyond the floor's, msvcrt.dll aside: %s\n", met ? "none (goal met)" : "some (goal missed)");

  double* floor_times = calloc((size_t)runs, sizeof(double));
  double* tavik_times = calloc((size_t)runs, sizeof(double));
  double* crt_times = calloc((size_t)runs, sizeof(double));
  if (floor_times == NULL || tavik_times == NULL || crt_times == NULL) return 2;
  /* One of each first, unmeasured, so that neither pays for a cold cache. */
  RunOnce(floor_program, file);
  RunOnce(tavik, file);
  if (crt_floor != NULL) RunOnce(crt_floor, file);
  for (int i = 0; i < runs; ++i) {
    /* Interleaved, each going first half the time. */
    if (i % 2 == 0) {
      floor_times[i] = RunOnce(floor_program, file);
      tavik_times[i] = RunOnce(tavik, file);
    } else {
      tavik_times[i] = RunOnce(tavik, file);
      floor_times[i] = RunOnce(floor_program, file);
    }
    if (crt_floor != NULL) crt_times[i] = RunOnce(crt_floor, file);
  }
  const double floor_median = Median(floor_times, runs);
  const double tavik_median = Median(tavik_times, runs);
  const double ratio = tavik_median / floor_median;
  printf("Start to end, median of %d interleaved runs\n", runs);
  printf("  floor                %9.2f ms\n", floor_median);
  printf("  tavik.exe            %9.2f ms\n", tavik_median);
  if (crt_floor != NULL) {
    const double crt_median = Median(crt_times, runs);
    printf("  floor with msvcrt    %9.2f ms    (its C runtime's start-up: %.4f of the floor)\n", crt_median,
           crt_median / floor_median);
  }
  printf("  tavik.exe / floor    %9.4f    goal <= 1.1    %s\n", ratio, ratio <= 1.1 ? "met" : "missed");
  if (ratio > 1.1) met = 0;
  return met ? 0 : 1;
}
