/* The start-up floor for tavik.exe: a C program that imports only KERNEL32
   (no C runtime at all) and makes the calls a run makes on a small file:
   the command line, one open, one read of the header, the file's size and
   change time, one write of a five-line report, and the exit. Built with
   -nostdlib -nostartfiles -e Start by bench/windows/run, and a second time
   with FLOOR_WITH_C_RUNTIME defined, as a usual C program. */
#include <windows.h>

static const char kReport[] =
    "Single Pixel Run Format\r\nRun Count = 200\r\nWidth     = 160\r\nHeight    = 100\r\nColors    = 16\r\n";

/* The first word after the program's name, unquoted: enough for a name
   without quotes or backslashes before quotes. */
static const wchar_t* FirstWord(wchar_t* line) {
  int quoted = 0;
  while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  wchar_t* end = line;
  while (*end != 0 && *end != L' ' && *end != L'\t') ++end;
  *end = 0;
  return line;
}

/* What a run does, given the name; returns the exit status. */
static UINT Run(const wchar_t* name) {
  UINT status = 1;
  const HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    unsigned char header[24];
    DWORD got = 0;
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    if (GetFileType(file) == FILE_TYPE_DISK && ReadFile(file, header, sizeof header, &got, NULL) &&
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) && GetFileSizeEx(file, &size)) {
      DWORD put = 0;
      if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kReport, sizeof kReport - 1, &put, NULL)) status = 0;
    }
    CloseHandle(file);
  }
  return status;
}

#ifdef FLOOR_WITH_C_RUNTIME
/* Built the usual way, with the C runtime (msvcrt.dll) that tavik.exe also
   imports, its start-up code and main: the difference from the floor is the
   C runtime's own start-up cost, which tavik.exe pays too. */
int main(void) { return (int)Run(FirstWord(GetCommandLineW())); }
#else
void Start(void) { ExitProcess(Run(FirstWord(GetCommandLineW()))); }
#endif
