#include <span>

#include "driver/tavik.h"
#include "fileio/console.h"

int main(int argc, char** argv) {
  tavik::fileio::WatchForUserBreak();
  // A program started with no words at all has no name either.
  const std::span<const char* const> arguments =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
  tavik::fileio::Terminate(tavik::driver::RunTavik(arguments));
}
