// Process entry: hands the program's main routine to the start-up of the native host.
#include "lib/startup.h"

int main(int argc, char** argv) {
  return lib::process_entry(argc, argv);
}
