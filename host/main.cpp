/*
 * Program entry: hands the command line to run and returns its result.
 */
#include "app/run.h"

int main(int argc, char** argv) { return vesklar::host::run(argc, argv); }
