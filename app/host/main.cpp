// Process entry: the simulation-server mode or the application.
#include <zenk/orvel/host/Application.hpp>

int main(int argc, char **argv) { return zenk::orvel::runMain(argc, argv); }
