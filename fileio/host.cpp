#include "fileio/host.h"

namespace tavik::fileio {
namespace {

Host* current_host = nullptr;
unsigned generation = 1;

}  // namespace

Host& CurrentHost() { return current_host != nullptr ? *current_host : SystemHost(); }

unsigned HostGeneration() { return generation; }

Host* InstallHost(Host* host) {
  Host* const previous = &CurrentHost();
  current_host = host;
  ++generation;
  return previous;
}

}  // namespace tavik::fileio
