/* Makes a tree of folders and small files for the walk's benches, fast: one
 * pass, each file written through its folder's handle so no path is looked
 * up twice. Each LEVEL is FOLDERS:FILES, what every folder at that depth
 * holds; the folders of the last level hold no folders whatever it says.
 * Files cycle, in the order they are made, through ten kinds: six whole
 * pictures (Single, Packed, alternately, 400 and 600 bytes), a text file,
 * a Single cut short at 10 bytes, an empty file and a Packed cut short at
 * 12 bytes; every 25th has a space and a two-byte UTF-8 letter in its name.
 * All are regular files: no links, pipes or devices, which a walk and a
 * list of names from find report differently, each rightly.
 * Prints the number of files and of folders made, the top one included.
 * Usage: tree DIR LEVEL... (DIR must not exist) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char single[400], packed[600];
static long files_made, folders_made;
static int levels;
static long folders_at[64], files_at[64];

static void fail(const char *what, const char *name) {
  fprintf(stderr, "tree: %s %s: ", what, name);
  perror(NULL);
  exit(2);
}

static void file_in(int folder) {
  static const char *const extension[10] = {"spr", "ppr", "spr", "ppr", "spr", "ppr", "txt", "spr", "spr", "ppr"};
  static const char text[] = "not a picture\n";
  const long n = files_made++;
  const int kind = (int)(n % 10);
  char name[64];
  snprintf(name, sizeof name, n % 25 == 24 ? "f \xc3\xa9 %06ld.%s" : "f%06ld.%s", n, extension[kind]);
  int handle = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (handle < 0) fail("cannot make", name);
  const char *data = NULL;
  size_t length = 0;
  switch (kind) {
    case 6:
      data = text, length = sizeof text - 1;
      break;
    case 7:
      data = single, length = 10;
      break;
    case 8:
      break;
    case 9:
      data = packed, length = 12;
      break;
    default:
      data = kind % 2 ? packed : single, length = kind % 2 ? sizeof packed : sizeof single;
  }
  if (length > 0 && write(handle, data, length) != (ssize_t)length) fail("cannot write", name);
  close(handle);
}

static void fill(int folder, int depth) {
  const long subfolders = depth + 1 < levels ? folders_at[depth] : 0;
  for (long i = 0; i < files_at[depth]; ++i) file_in(folder);
  for (long i = 0; i < subfolders; ++i) {
    char name[32];
    snprintf(name, sizeof name, "d%04ld", i);
    if (mkdirat(folder, name, 0755) != 0) fail("cannot make", name);
    int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (inner < 0) fail("cannot open", name);
    ++folders_made;
    fill(inner, depth + 1);
    close(inner);
  }
}

int main(int argc, char **argv) {
  if (argc < 3 || argc - 2 > 64) {
    fprintf(stderr, "usage: tree DIR FOLDERS:FILES...\n");
    return 2;
  }
  levels = argc - 2;
  for (int i = 0; i < levels; ++i) {
    if (sscanf(argv[i + 2], "%ld:%ld", &folders_at[i], &files_at[i]) != 2 || folders_at[i] < 0 || files_at[i] < 0) {
      fprintf(stderr, "tree: not FOLDERS:FILES: %s\n", argv[i + 2]);
      return 2;
    }
  }
  /* The headers as the examples have them; the runs an arbitrary pattern. */
  static const char single_header[16] = {'S', 0, 'P', 0, 'R', 0, 0, 0, (char)160, 0, 0, 0, 100, 0, 4, 0};
  static const char packed_header[24] = {'P', 0, 0, 'P', 0, 0, 'R',       0, 0, 1, 0, 0,
                                         64,  0, 0, 0,   0, 0, (char)200, 0, 0, 8, 0, 0};
  for (size_t i = 0; i < sizeof single; ++i) single[i] = (char)(i % 251);
  for (size_t i = 0; i < sizeof packed; ++i) packed[i] = (char)(i % 251);
  memcpy(single, single_header, sizeof single_header);
  memcpy(packed, packed_header, sizeof packed_header);

  if (mkdir(argv[1], 0755) != 0) fail("cannot make", argv[1]);
  int top = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) fail("cannot open", argv[1]);
  folders_made = 1;
  fill(top, 0);
  printf("%ld %ld\n", files_made, folders_made);
  return 0;
}
