#include "driver/tavik.h"
#include "output/console.h"
#include "system/process.h"

int main(int argc, char** argv) {
  using namespace tavik;
  sys::Host& host = sys::SystemHost();
  // Lasts as long as the process: a break may arrive until its very end.
  static sys::UserBreak breaks;
  sys::WatchForUserBreak(host, breaks);
  const sys::System system{host, breaks};
  output::Console console(system);
  const int status = driver::TavikMain({system, console}, sys::CommandLineWords(host, argc, argv));
  // The one place the process ends.
  output::EndProcess(system, console, status);
}
