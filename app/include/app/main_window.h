// The tool's one window as its handlers see it: its five controls, its settings, its session, and
// the handlers its events run. The toolkit builds the window itself and delivers its events here.
#pragma once

#include <memory>
#include <string_view>

#include "app/native_window.h"
#include "app/toolkit.h"
#include "app/window_session.h"
#include "http/http.h"
#include "text/text.h"

namespace tovik {

// Settings compiled into the program; tests hand the window their own.
struct WindowSettings {
    Text serviceAddress;  // where the search requests are posted
    Text startupAddress;  // opened in the browser when the window is created
    Text sampleKeyword;   // in the keyword box at start
    Text labelText;       // the one-line label under the list
    HttpTimeouts timeouts{};
};
WindowSettings DefaultWindowSettings();

// Shown after the keyword to confirm a copied link: two spaces, ^_^, 已复制下载, ^_^ (code page
// 936).
inline constexpr std::string_view kCopiedSuffix =
    "  ^_^ \xD2\xD1\xB8\xB4\xD6\xC6\xCF\xC2\xD4\xD8 ^_^";

class MainWindow final : public WindowEvents, public WindowControls {
  public:
    // Builds the window centred on the screen, not yet shown, on the calling thread, which becomes
    // the window thread; then runs its creation handler.
    explicit MainWindow(WindowSettings settings = DefaultWindowSettings());
    // Closes the session and waits for the threads it started, which by then return at once from
    // every control operation and request.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void Show();

    // Enter in either edit box, or a click on the button: resets the button and the list and
    // runs SearchWorker on a new thread, returning at once.
    void StartSearch();
    // One search run, on its own thread: pages 1 to N of the keyword, a row per hit.
    void SearchWorker();
    // A double-click on the result list: copies the selected row's link and flashes a suffix.
    void CopySelectedLink();

    // Enter runs StartSearch, as a click on the button does; a double-click on the list runs
    // CopySelectedLink.
    void OnEditKeyDown(int virtualKey) override;
    void OnButtonClicked() override;
    void OnListDoubleClicked() override;
    void OnClosing() override;

    const WindowSettings& Settings() const { return settings_; }
    WindowSession& Session() { return session_; }
    NativeWindow& Native() { return *native_; }

  private:
    void OnCreated();

    WindowSettings settings_;
    WindowSession session_;
    NativeWindowPtr native_;  // after session_: destroyed first
};

}  // namespace tovik
