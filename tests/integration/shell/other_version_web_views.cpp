// A web-view module of another version of the program: the shell must refuse it.
extern "C" {

__attribute__((visibility("default"))) const char* quillora_shell_web_views_version() {
  return "0.0.0-other";
}

__attribute__((visibility("default"))) void* quillora_shell_web_views_new() { return nullptr; }
}
