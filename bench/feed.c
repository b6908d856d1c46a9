/* Writes a Single Pixel Run stream of the given length to standard output,
 * as fast as a pipe takes it: a 160 x 100, 16-colour header, then run data.
 * Usage: feed BYTES */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char block[1 << 20];
  static const char header[16] = {'S', 0, 'P', 0, 'R', 0, 0, 0, (char)160, 0, 0, 0, 100, 0, 4, 0};
  long long left = argc > 1 ? atoll(argv[1]) : 0;
  size_t first = left < 16 ? (size_t)left : 16;
  memcpy(block, header, first);
  while (left > 0) {
    size_t count = left < (long long)sizeof block ? (size_t)left : sizeof block;
    const char *at = block;
    while (count > 0) {
      ssize_t put = write(STDOUT_FILENO, at, count);
      if (put <= 0) return 1;
      at += put;
      count -= (size_t)put;
      left -= put;
    }
    memset(block, 0x11, first);
    first = 0;
  }
  return 0;
}
