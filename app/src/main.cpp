// Amber Pelican: hold a key, speak, the text is pasted.
#include "ravlen/fatal.h"
#include "program/startup.h"

int main(int argc, char** argv) {
  return ravlen::run_main([&] { return ravlen::main::start(argc, argv, {}); });
}
