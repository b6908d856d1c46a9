/* The cost floor: a static C program that makes the system calls one Tavik
 * run on a Single file makes, in the same order, and does nothing else. */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static void ignore(int signal_number) { (void)signal_number; }

static int open_checked(const char *name) {
  struct stat info;
  int handle = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  fstat(handle, &info);
  return handle;
}

int main(int argc, char **argv) {
  static char header[16];
  static char report[92];
  struct sigaction on_break = {0};
  struct sigaction inherited;
  struct sigaction ignored = {0};
  struct termios terminal;
  int handle;
  off_t here;
  if (argc < 2) return 2;

  on_break.sa_handler = ignore;
  ignored.sa_handler = SIG_IGN;
  sigaction(SIGINT, 0, &inherited);
  sigaction(SIGINT, &on_break, 0);
  sigaction(SIGPIPE, &ignored, 0);
  sigaction(SIGXFSZ, &ignored, 0);

  /* One open serves every stage; the header is read once. */
  handle = open_checked(argv[1]);
  read(handle, header, sizeof header);
  tcgetattr(STDOUT_FILENO, &terminal);
  here = lseek(handle, 0, SEEK_CUR);
  lseek(handle, 0, SEEK_END);
  lseek(handle, here, SEEK_SET);
  close(handle);

  write(STDOUT_FILENO, report, sizeof report);
  _exit(0);
}
