/*
 * Keeps one process-wide choice of host, falling back to the system's own while none is installed.
 */
#include "fileio/host.h"

namespace tavik::fileio {
namespace {

Host* current_host = nullptr;

}  // namespace

Host& CurrentHost() { return current_host != nullptr ? *current_host : SystemHost(); }

std::string ErrorText(int error_number) { return CurrentHost().ErrorText(error_number); }

Host* InstallHost(Host* host) {
  // Taken before the switch and never null, so installing it again restores the earlier host.
  Host* const previous = &CurrentHost();
  current_host = host;
  return previous;
}

}  // namespace tavik::fileio
