#include "driver/tavik.h"
#include "output/console.h"
#include "system/process.h"

int main(int argc, char** argv) {
  using namespace tavik;
  fileio::Host& host = fileio::SystemHost();
  // Lasts as long as the process: a break may arrive until its very end.
  static fileio::UserBreak breaks;
  fileio::WatchForUserBreak(host, breaks);
  const fileio::System system{host, breaks};
  fileio::Console console(system);
  const int status = driver::TavikMain({system, console}, fileio::CommandLineWords(host, argc, argv));
  // The one place the process ends.
  fileio::EndProcess(system, console, status);
}
