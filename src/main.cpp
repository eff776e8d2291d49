#include "app/app_main.hpp"

int main() { return quillora::app_main(); }
