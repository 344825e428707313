/*
 * Hands the command line to run, which never returns.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  ts::app::run(argc, argv);
}
