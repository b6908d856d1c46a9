/* The floor program again, as a C program built the usual way: with the C
   runtime (msvcrt.dll) that tavik.exe also imports, its start-up code and
   main. The difference between this and floor.c is the C runtime's own
   start-up cost, which tavik.exe pays too. */
#include <windows.h>

static const char kReport[] =
    "Single Pixel Run Format\r\nRun Count = 200\r\nWidth     = 160\r\nHeight    = 100\r\nColors    = 16\r\n";

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  int status = 1;
  const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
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
