/* The least a GTK 3 program costs: open the display and sit in the main loop, no window. The
 * start-and-memory benchmark runs it beside the program as the floor both are measured against. */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gtk_main();
  return 0;
}
