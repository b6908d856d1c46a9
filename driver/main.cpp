#include "driver/tavik.h"
#include "fileio/process.h"

int main(int argc, char** argv) {
  tavik::fileio::WatchForUserBreak();
  tavik::fileio::Terminate(tavik::driver::RunTavik(tavik::fileio::CommandLineWords(argc, argv)));
}
