// The tool's one window as its handlers see it: its five controls, its settings, its session, and
// the handlers its events run. The toolkit builds the window itself and delivers its events here.
#pragma once

#include <memory>
#include <string_view>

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

// The result list's columns, in order: title and width in pixels. Only the toolkits draw them.
struct ListColumn {
    const char16_t* title;
    int width;
};
inline constexpr ListColumn kListColumns[] = {{u"ID", 35},   {u"描述", 263},  {u"大小", 70},
                                              {u"日期", 75}, {u"文件数", 50}, {u"下载", 167}};

// Outer size of the window, frame included.
inline constexpr int kWindowWidth = 702;
inline constexpr int kWindowHeight = 453;

// The toolkit's own window: built by the toolkit, which also destroys it.
class NativeWindow;
struct NativeWindowDeleter {
    void operator()(NativeWindow* window) const;
};
using NativeWindowPtr = std::unique_ptr<NativeWindow, NativeWindowDeleter>;

class MainWindow {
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

    // Events, delivered by the toolkit on the window thread.
    void OnEditKeyDown(int virtualKey);
    void OnButtonClicked();
    void OnListDoubleClicked();
    // The window is going: control operations and requests return their empty result from now.
    void OnClosing();

    const WindowSettings& Settings() const { return settings_; }
    WindowSession& Session() { return session_; }
    NativeWindow& Native() { return *native_; }

    EditBox 编辑框_搜索内容;
    EditBox 编辑框_搜索页数;
    Button 按钮_搜索;
    ListView 超级列表框_资源;
    Label 标签1;

  private:
    void OnCreated();

    WindowSettings settings_;
    WindowSession session_;
    NativeWindowPtr native_;  // after session_: destroyed first
};

// --- What each toolkit supplies for the window and the program ----------------------------------

// The toolkit's set-up of the program, made in main before any window, and its message loop.
class Application {
  public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the window message loop until no window of the program is left; the exit status.
    int Run();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds the window of `window` with its controls, fixed look and place, and fills its control
// handles; the window is centred and hidden.
NativeWindowPtr BuildNativeWindow(MainWindow& window);
void ShowNativeWindow(NativeWindow& native);

}  // namespace tovik
