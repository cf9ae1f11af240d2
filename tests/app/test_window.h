// Window fixtures for the Qt tests: settings that keep a window under test off the network, and
// the Qt side of the window.
#pragma once

#include "app/main_window.h"
#include "app/qt_window.h"

namespace tovik::testing {

// The compiled-in settings with the test's addresses; port 9 on loopback answers nothing.
inline WindowSettings TestSettings(Text serviceAddress = "http://127.0.0.1:9/search",
                                   Text startupAddress = "http://127.0.0.1:9/start") {
    WindowSettings settings = DefaultWindowSettings();
    settings.serviceAddress = std::move(serviceAddress);
    settings.startupAddress = std::move(startupAddress);
    return settings;
}

}  // namespace tovik::testing
