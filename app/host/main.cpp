// Process entry. The workbench window is not built yet: until it is, the program
// reports which parts of it this build holds and exits.
#include <cstdio>

int main() {
    std::puts("Zenk\\Orvel: the workbench window is not part of this build yet.");
    std::puts("This build holds the OPC UA stack and the libraries below the window; "
              "run 'scripts/bootstrap test' to exercise them.");
    return 0;
}
