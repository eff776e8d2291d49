/* A launcher's part of xdg-activation: asks the Wayland compositor for an activation token, as a
 * desktop launcher does before it starts a program, and prints it. Serial-less, as a launcher
 * started without input asks; the compositor still checks the token when it is used.
 *   activation_token [APP_ID] */
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

static struct xdg_activation_v1* activation;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void done(void* data, struct xdg_activation_token_v1* token, const char* text) {
  (void)token;
  snprintf(data, 256, "%s", text);
}

static const struct xdg_activation_token_v1_listener token_listener = {done};

int main(int argc, char** argv) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "activation_token: cannot connect to the Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!activation) {
    fprintf(stderr, "activation_token: the compositor has no xdg_activation_v1\n");
    return 1;
  }
  char text[256] = "";
  struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, text);
  if (argc > 1) xdg_activation_token_v1_set_app_id(token, argv[1]);
  xdg_activation_token_v1_commit(token);
  while (!text[0] && wl_display_dispatch(display) != -1) {
  }
  if (!text[0]) {
    fprintf(stderr, "activation_token: no token came\n");
    return 1;
  }
  puts(text);
  fflush(stdout);
  xdg_activation_token_v1_destroy(token);
  xdg_activation_v1_destroy(activation);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
