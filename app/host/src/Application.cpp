// Mode selection, the application main and the process locale.
#include <zenk/orvel/host/Application.hpp>

#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/OrvelController.hpp>
#include <zenk/orvel/simulation/SimulationChild.hpp>

#include <clocale>
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>

namespace zenk::orvel {

int runMain(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--simulation-server") == 0) return runSimulationChild(argc, argv);
    return runApplication(argc, argv);
}

void prepareProcessLocale() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    gtk_disable_setlocale();
}

int runApplication(int, char **) {
    prepareProcessLocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("Zenk\\Orvel: no display could be opened.\n", stderr);
        return 1;
    }
    int code = 0;
    {
        GtkHost host;
        {
            OrvelController controller(host);
            host.post([&controller] { controller.start(); });
            code = host.run();
        }
    }
    return code;
}

} // namespace zenk::orvel
