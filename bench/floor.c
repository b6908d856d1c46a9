/* The cost floor: a static C program that makes the system calls one Tavik
 * run on a Single file makes, in the same order, and does nothing else. */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static void ignore(int signal_number) { (void)signal_number; }

int main(int argc, char **argv) {
  static char header[24];
  static char report[92];
  struct sigaction on_break = {0};
  struct sigaction inherited;
  struct sigaction ignored = {0};
  struct termios terminal;
  struct stat before, after;
  int handle;
  if (argc < 2) return 2;

  on_break.sa_handler = ignore;
  ignored.sa_handler = SIG_IGN;
  sigaction(SIGINT, 0, &inherited);
  sigaction(SIGINT, &on_break, 0);
  sigaction(SIGPIPE, &ignored, 0);
  sigaction(SIGXFSZ, &ignored, 0);

  /* One read serves the probe and the report; the length is the size the
   * status gives, and the second status is what shows the file held still. */
  handle = open(argv[1], O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  fstat(handle, &before);
  read(handle, header, sizeof header);
  fstat(handle, &after);
  close(handle);

  tcgetattr(STDOUT_FILENO, &terminal);
  write(STDOUT_FILENO, report, sizeof report);
  _exit(0);
}
