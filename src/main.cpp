#include "lib/run_app.hpp"

int main(int argc, char** argv) { return lumova::lib::run_app(argc, argv); }
