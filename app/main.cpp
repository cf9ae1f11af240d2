// tovikbt: sets up the HTTP transport and the toolkit, shows the window centred and runs its
// message loop until it is closed.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "http/http.h"

namespace {

int StartUp() {
    return 0;  // nothing to prepare; kept as the place where start-up work would go
}

}  // namespace

int main(int argc, char* argv[]) {
    const tovik::HttpSetup http;
    tovik::Application application(argc, argv);
    StartUp();

    tovik::MainWindow window;
    window.Show();
    const int status = application.Run();

    // The window has closed, so every control operation returns at once and the threads end
    // promptly. One stuck beyond our reach must not hold the exit, nor outlive the window it uses.
    if (!window.Session().FinishThreads(std::chrono::seconds(3))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
