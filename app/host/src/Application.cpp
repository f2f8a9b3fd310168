// Mode selection, the application main and the process locale.
#include <zenk/orvel/host/Application.hpp>

#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/OrvelController.hpp>
#include <zenk/orvel/simulation/SimulationChild.hpp>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

bool hasGpuRenderNode() {
    static const bool found = [] {
        GDir *dir = g_dir_open("/dev/dri", 0, nullptr);
        if (!dir) return false;
        bool any = false;
        while (const gchar *name = g_dir_read_name(dir))
            if (g_str_has_prefix(name, "renderD")) any = true;
        g_dir_close(dir);
        return any;
    }();
    return found;
}

void prepareRendering() {
    if (!hasGpuRenderNode()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void prepareScriptEngine() {
    // The web processes inherit the environment. Their optimising compiler's code and compile memory cost each
    // of them 30 to 65 MiB over a working session, for a page whose script runs in short bursts.
    g_setenv("JSC_useDFGJIT", "false", FALSE);
}

namespace {

// Script self-tests cannot answer a dialog: with ZENK_ORVEL_SELF_TEST_FOLDER naming a folder, the file and
// folder dialogs answer with that folder (a file keeps its suggested name) and showing a folder only logs it.
void installSelfTestDialogs(GtkHost &host) {
    const char *mode = std::getenv("ZENK_ORVEL_SELF_TEST");
    const char *folder = std::getenv("ZENK_ORVEL_SELF_TEST_FOLDER");
    if (!mode || std::string_view(mode) != "script" || !folder || !*folder) return;
    if (!g_file_test(folder, G_FILE_TEST_IS_DIR)) {
        std::fprintf(stderr,
                     "Zenk\\Orvel: ZENK_ORVEL_SELF_TEST_FOLDER is not a folder; the dialogs stay as they are.\n");
        return;
    }
    const std::string base = folder;
    host.setFolderChooser([base](GtkWindow *, const std::string &, PathCompletion done) { done(base); });
    host.setSavePathChooser(
        [base](GtkWindow *, const SaveDialog &dialog, PathCompletion done) { done(base + "/" + dialog.fileName); });
    host.setFolderOpener([](const std::string &path) {
        std::fprintf(stderr, "ZENK_ORVEL_SELF_TEST shows the folder %s\n", path.c_str());
    });
}

} // namespace

int runApplication(int, char **) {
    prepareProcessLocale();
    prepareRendering();
    prepareScriptEngine();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("Zenk\\Orvel: no display could be opened.\n", stderr);
        return 1;
    }
    int code = 0;
    {
        GtkHost host;
        installSelfTestDialogs(host);
        {
            OrvelController controller(host);
            host.post([&controller] { controller.start(); });
            code = host.run();
        }
    }
    return code;
}

} // namespace zenk::orvel
