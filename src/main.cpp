#include "app/app_main.hpp"

int main(int argc, char** argv) { quillora::app_main(argc, argv); }
