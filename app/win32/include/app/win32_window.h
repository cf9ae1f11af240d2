// The Win32 side of the window, for the Win32 toolkit's own code and its tests: the top-level
// window with its controls as the platform sees them, and the one Text <-> UTF-16 crossing.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/native_window.h"
#include "app/toolkit.h"
#include "common/free.h"

namespace tovik {

// Code page 936 bytes to and from the platform's UTF-16; every crossing goes through these two.
std::wstring ToWide(const Text& text);
Text FromWide(const wchar_t* text, std::size_t length);

class NativeWindow;

// What a control handle of this toolkit points at: the control and the window it belongs to, so
// an operation from another thread finds the window's queue without asking the platform.
struct ControlRecord {
    NativeWindow* window = nullptr;
    HWND hwnd = nullptr;
};

class NativeWindow {
  public:
    explicit NativeWindow(const NativeWindowParts& window);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    // The window of `session`, found among the program's top-level windows; null when it has none.
    static NativeWindow* Of(const WindowSession* session);
    // The window that `hwnd` is or belongs to; null for windows of other kinds.
    static NativeWindow* FromHandle(HWND hwnd);

    // Handed-over row changes would repaint the list after each one: a list of many rows drawn
    // several times a row. While they arrive the list is repainted at most once a display frame;
    // every change is still made at once and shown within the frame.
    void PaceListRepaints();

    // The result list's rows, which the list shows as they are here (owner data): a row costs the
    // control no copy and no item of its own. Window thread only.
    int ListRowCount() const { return static_cast<int>(rows_.size()); }
    // A paced row is shown with the frame's repaint; the others at once, with any still waiting.
    int AppendListRow(std::wstring first, bool paced);
    void SetListCell(int row, int column, std::wstring text);
    // Null for a cell outside the list.
    const std::wstring* ListCell(int row, int column) const;
    void ClearListRows();

    // Handles the keys the window takes before its controls do (Tab moves the focus, Esc
    // closes the window); true when `message` was handled so.
    bool TakeKey(const MSG& message);

    // Places the controls, sizes the list's columns and scales the font from their 96-DPI values
    // for `dpi` (the window's own size is its caller's).
    void Layout(UINT dpi);
    UINT Dpi() const { return dpi_; }

    HWND hwnd = nullptr;
    HWND 编辑框_搜索内容 = nullptr;
    HWND 编辑框_搜索页数 = nullptr;
    HWND 按钮_搜索 = nullptr;
    HWND 超级列表框_资源 = nullptr;
    HWND 标签1 = nullptr;
    // The control handles' records, in the order of the controls above.
    ControlRecord records[5];

  private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR data);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    WindowEvents& window_;  // the handlers, reached only through the window's events
    const WindowSession* session_;
    // Tells the list of the rows it does not show yet; false when it cannot take them.
    bool ShowListRows();

    using FontPtr = std::unique_ptr<HFONT__, Free<DeleteObject>>;
    UINT dpi_ = 96;
    FontPtr font_;  // null while the system's own font fits the DPI

    bool listRedrawOff_ = false;
    UINT frameMs_ = 16;  // of paced repaints; see window.cpp
    std::vector<std::array<std::wstring, 6>> rows_;
    int shownRows_ = 0;  // how many of rows_ the list knows of
};

// One message loop pass's handling of `message` on the window thread: the window's own keys,
// then translation and dispatch.
void DispatchWindowMessage(const MSG& message);

}  // namespace tovik
