/*
 * Hands the whole command line to RunProgram and exits with its status.
 */
#include "batch/program.h"

int main(int argc, char** argv) {
  return logsifter::batch::RunProgram(argc, argv);
}
