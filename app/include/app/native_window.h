// What each toolkit supplies for the window and the program, and all it is given of the window:
// its session, its events, the texts it starts with and the handles of its controls to fill.
#pragma once

#include <memory>

#include "app/toolkit.h"
#include "text/text.h"

namespace tovik {

class WindowSession;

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

// The window's events, delivered by the toolkit on the window thread: all the toolkit knows of
// the window's handlers.
class WindowEvents {
  public:
    // A key pressed in either edit box, as its virtual-key code.
    virtual void OnEditKeyDown(int virtualKey) = 0;
    virtual void OnButtonClicked() = 0;
    virtual void OnListDoubleClicked() = 0;
    // The window is going: control operations and requests return their empty result from now.
    virtual void OnClosing() = 0;

  protected:
    ~WindowEvents() = default;
};

// The window's five controls, under the names of the window's design.
struct WindowControls {
    EditBox 编辑框_搜索内容;
    EditBox 编辑框_搜索页数;
    Button 按钮_搜索;
    ListView 超级列表框_资源;
    Label 标签1;
};

// What the toolkit builds the window from; the session and the events outlive the window.
struct NativeWindowParts {
    WindowSession& session;
    WindowEvents& events;
    Text sampleKeyword;  // in the keyword box at start
    Text labelText;      // the one-line label under the list
};

// The toolkit's own window: built by the toolkit, which also destroys it.
class NativeWindow;
struct NativeWindowDeleter {
    void operator()(NativeWindow* window) const;
};
using NativeWindowPtr = std::unique_ptr<NativeWindow, NativeWindowDeleter>;

// Builds the window with its controls, fixed look and place, centred and hidden, on the calling
// thread, the window thread; fills `controls` with their handles.
NativeWindowPtr BuildNativeWindow(const NativeWindowParts& parts, WindowControls& controls);
void ShowNativeWindow(NativeWindow& native);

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

}  // namespace tovik
