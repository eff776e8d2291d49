#include <malloc.h>

#include "app/app_main.hpp"

int main(int argc, char** argv) {
  // One malloc arena for all threads, set before any starts: the threads mostly wait, and an
  // arena of its own for each keeps some half a MiB of partly used pages dirty.
  mallopt(M_ARENA_MAX, 1);
  quillora::app_main(argc, argv);
}
