// The window's life and its events as the handlers see them: built by the toolkit, its session
// closed and its threads finished when it goes.
#include "app/main_window.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "settings.h"

namespace tovik {
namespace {

// Settings are written in UTF-8; the window's text is code page 936.
Text FromUtf8(const Text& utf8) {
    return WideToAnsi(AnsiToWide(utf8, 65001), 936);
}

}  // namespace

WindowSettings DefaultWindowSettings() {
    return {.serviceAddress = TOVIK_SERVICE_URL,
            .startupAddress = TOVIK_STARTUP_URL,
            .sampleKeyword = FromUtf8(TOVIK_SAMPLE_KEYWORD),
            .labelText = FromUtf8(TOVIK_LABEL_TEXT)};
}

MainWindow::MainWindow(WindowSettings settings)
    : settings_(std::move(settings)),
      session_(MakeWaker),
      native_(BuildNativeWindow({session_, *this, settings_.sampleKeyword, settings_.labelText},
                                *this)) {
    OnCreated();
}

MainWindow::~MainWindow() {
    session_.Close();
    // Every control operation and request now returns at once, so the threads end promptly; one
    // that does not would go on to use the controls destroyed below.
    if (!session_.FinishThreads(std::chrono::seconds(30))) {
        std::abort();
    }
}

void MainWindow::Show() {
    ShowNativeWindow(*native_);
}

void MainWindow::OnCreated() {
    OpenAddress(session_, settings_.startupAddress);
}

void MainWindow::OnEditKeyDown(int virtualKey) {
    if (virtualKey == kKeyEnter) {
        StartSearch();
    }
}

void MainWindow::OnButtonClicked() {
    StartSearch();
}

void MainWindow::OnListDoubleClicked() {
    CopySelectedLink();
}

void MainWindow::OnClosing() {
    // A worker waiting for a server that never answers must not hold up the end: the session's
    // stop ends its request too.
    session_.Close();
}

}  // namespace tovik
