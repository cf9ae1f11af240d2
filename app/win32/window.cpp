// The window over user32 and comctl32: the top-level window of fixed size with its EDIT, BUTTON,
// report-mode ListView and STATIC controls, the events handed to the window's handlers, the keys
// the window takes itself, and the program's message loop.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/win32_window.h"
#include "app/window_session.h"

namespace tovik {
namespace {

constexpr wchar_t kClassName[] = L"TovikBTMainWindow";
constexpr wchar_t kTitle[] = L"TovikBT磁力链接搜索";
// Ends a frame of paced list repaints. A frame lasts a display frame, or four times as long as
// the list took to repaint at the end of the last one, so that repainting takes at most a fifth
// of the window thread while rows stream in, however dear it is; never longer than a quarter of
// a second.
constexpr UINT_PTR kRepaintTimer = 1;
constexpr UINT kFrameMs = 16;
constexpr UINT kLongestFrameMs = 250;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Sent when the window moves to a monitor of another DPI (Windows 8.1 on).
constexpr UINT kDpiChanged = 0x02E0;

// The controls' places in the client area at 96 DPI, in the order of NativeWindow's handles.
struct Place {
    int left, top, width, height;
};
constexpr Place kPlaces[] = {
    {8, 8, 547, 28},   // 编辑框_搜索内容
    {563, 8, 38, 28},  // 编辑框_搜索页数
    {609, 8, 80, 28},  // 按钮_搜索
    // The left edge lies 32 pixels outside the window, hiding most of the ID column; the other
    // five columns fit exactly up to x = 696.
    {-32, 44, 728, 352},  // 超级列表框_资源
    {88, 400, 464, 16},   // 标签1
};

int Scale(int value, UINT dpi) {
    return MulDiv(value, static_cast<int>(dpi), 96);
}

UINT SystemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The DPI the window is drawn for: its monitor's where the system says (Windows 10 on), else
// the system's.
UINT DpiOf(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow =
        reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(hwnd) : 0;
    return dpi != 0 ? dpi : SystemDpi();
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

void RegisterWindowClass() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once its NativeWindow is attached
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The program's own icon (resource 1) at the system's two sizes; the generic one in a
    // program without it.
    const auto icon = [](int metricX, int metricY) {
        auto* own = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                  GetSystemMetrics(metricX),
                                                  GetSystemMetrics(metricY), LR_SHARED));
        return own != nullptr ? own
                              : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    };
    wc.hIcon = icon(SM_CXICON, SM_CYICON);
    wc.hIconSm = icon(SM_CXSMICON, SM_CYSMICON);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when a previous window registered it
}

HWND Child(HWND parent, const wchar_t* kind, DWORD style, DWORD exStyle, const Place& place,
           const wchar_t* text = L"") {
    return CreateWindowExW(exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, place.left,
                           place.top, place.width, place.height, parent, nullptr, Instance(),
                           nullptr);
}

}  // namespace

std::wstring ToWide(const Text& text) {
    const Bytes wide = AnsiToWide(text, 936);
    std::wstring out;
    out.reserve(wide.size() / 2);
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
        const auto unit = static_cast<wchar_t>(wide[i] | (wide[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        out.push_back(unit);
    }
    return out;
}

Text FromWide(const wchar_t* text, std::size_t length) {
    Bytes wide;
    wide.reserve(2 * length + 2);
    for (std::size_t i = 0; i < length && text[i] != 0; ++i) {
        wide.push_back(static_cast<std::uint8_t>(text[i] & 0xFF));
        wide.push_back(static_cast<std::uint8_t>(text[i] >> 8));
    }
    wide.push_back(0);
    wide.push_back(0);
    return WideToAnsi(wide, 936);
}

NativeWindow::NativeWindow(const NativeWindowParts& window)
    : window_(window.events), session_(&window.session) {
    RegisterWindowClass();
    // Sized for the system's DPI first, then for its monitor's once it exists.
    dpi_ = SystemDpi();
    const int width = Scale(kWindowWidth, dpi_);
    const int height = Scale(kWindowHeight, dpi_);
    hwnd = CreateWindowExW(0, kClassName, kTitle, kWindowStyle,
                           (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                           (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr,
                           nullptr, Instance(), nullptr);
    if (hwnd == nullptr) {
        return;
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));

    // Created at their 96-DPI places; Layout puts them where the window's DPI wants them.
    const std::wstring keyword = ToWide(window.sampleKeyword);
    编辑框_搜索内容 = Child(hwnd, L"EDIT", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                            kPlaces[0], keyword.c_str());
    编辑框_搜索页数 = Child(hwnd, L"EDIT", WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL,
                            WS_EX_CLIENTEDGE, kPlaces[1], L"3");
    按钮_搜索 = Child(hwnd, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, kPlaces[2], L"搜索");

    // Without LVS_SHOWSELALWAYS the selection is hidden while the list lacks the focus; without
    // LVS_NOSORTHEADER the headers are buttons.
    HWND list = Child(hwnd, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDATA,
                      WS_EX_CLIENTEDGE, kPlaces[3]);
    超级列表框_资源 = list;
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    ListView_SetTextColor(list, RGB(0, 0, 0));
    ListView_SetTextBkColor(list, RGB(255, 255, 255));
    ListView_SetBkColor(list, RGB(255, 255, 255));
    for (int i = 0; i < static_cast<int>(std::size(kListColumns)); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = kListColumns[i].width;
        // UTF-16 either way: wchar_t is 16 bits wide here.
        column.pszText =
            const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(kListColumns[i].title));
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
    }

    const std::wstring label = ToWide(window.labelText);
    标签1 = Child(hwnd, L"STATIC", SS_LEFTNOWORDWRAP, 0, kPlaces[4], label.c_str());

    // Both edit boxes report their keys to the handlers before they handle them.
    SetWindowSubclass(编辑框_搜索内容, &EditProc, 0, reinterpret_cast<DWORD_PTR>(this));
    SetWindowSubclass(编辑框_搜索页数, &EditProc, 1, reinterpret_cast<DWORD_PTR>(this));

    const UINT dpi = DpiOf(hwnd);
    if (dpi != dpi_) {
        const int w = Scale(kWindowWidth, dpi), h = Scale(kWindowHeight, dpi);
        SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Layout(dpi);
}

void NativeWindow::Layout(UINT dpi) {
    dpi_ = dpi;
    const HWND controls[] = {编辑框_搜索内容, 编辑框_搜索页数, 按钮_搜索, 超级列表框_资源, 标签1};
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const Place& p = kPlaces[i];
        SetWindowPos(controls[i], nullptr, Scale(p.left, dpi), Scale(p.top, dpi),
                     Scale(p.width, dpi), Scale(p.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (int i = 0; i < static_cast<int>(std::size(kListColumns)); ++i) {
        ListView_SetColumnWidth(超级列表框_资源, i, Scale(kListColumns[i].width, dpi));
    }

    // The system's default GUI font is made for the system's DPI: used as it is there, scaled
    // from it elsewhere. The old font goes only once no control uses it.
    auto* stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    FontPtr scaled;
    const UINT systemDpi = SystemDpi();
    if (dpi != systemDpi) {
        LOGFONTW font{};
        GetObjectW(stock, sizeof font, &font);
        font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
        font.lfWidth = MulDiv(font.lfWidth, static_cast<int>(dpi), static_cast<int>(systemDpi));
        scaled.reset(CreateFontIndirectW(&font));
    }
    HFONT use = scaled ? scaled.get() : stock;
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(use), FALSE);
    for (HWND control : controls) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(use), TRUE);
    }
    font_ = std::move(scaled);
}

NativeWindow::~NativeWindow() {
    if (hwnd != nullptr && IsWindow(hwnd)) {
        RemoveWindowSubclass(编辑框_搜索内容, &EditProc, 0);
        RemoveWindowSubclass(编辑框_搜索页数, &EditProc, 1);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
}

NativeWindow* NativeWindow::FromHandle(HWND handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    HWND root = GetAncestor(handle, GA_ROOT);
    wchar_t name[64];
    if (root == nullptr || GetClassNameW(root, name, static_cast<int>(std::size(name))) == 0 ||
        lstrcmpW(name, kClassName) != 0) {
        return nullptr;
    }
    return reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(root, GWLP_USERDATA));
}

NativeWindow* NativeWindow::Of(const WindowSession* session) {
    for (HWND found = FindWindowExW(nullptr, nullptr, kClassName, nullptr); found != nullptr;
         found = FindWindowExW(nullptr, found, kClassName, nullptr)) {
        auto* native = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(found, GWLP_USERDATA));
        if (native != nullptr && native->session_ == session) {
            return native;
        }
    }
    return nullptr;
}

int NativeWindow::AppendListRow(std::wstring first, bool paced) {
    const int row = ListRowCount();
    rows_.emplace_back();
    rows_.back()[0] = std::move(first);
    // Handed-over rows reach the list with the frame's repaint: telling it of each one relays
    // out the list and its scroll bar every time.
    if (!paced && !ShowListRows()) {
        rows_.pop_back();
        return -1;
    }
    return row;
}

bool NativeWindow::ShowListRows() {
    if (shownRows_ == ListRowCount()) {
        return true;
    }
    if (!ListView_SetItemCountEx(超级列表框_资源, ListRowCount(),
                                 LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL)) {
        return false;
    }
    shownRows_ = ListRowCount();
    return true;
}

void NativeWindow::SetListCell(int row, int column, std::wstring text) {
    if (row < 0 || row >= ListRowCount() || column < 0 || column >= 6) {
        return;
    }
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = std::move(text);
    if (row < shownRows_) {
        ListView_RedrawItems(超级列表框_资源, row, row);
    }
}

const std::wstring* NativeWindow::ListCell(int row, int column) const {
    if (row < 0 || row >= ListRowCount() || column < 0 || column >= 6) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void NativeWindow::ClearListRows() {
    rows_.clear();
    shownRows_ = 0;
    ListView_SetItemCountEx(超级列表框_资源, 0, 0);
    InvalidateRect(超级列表框_资源, nullptr, TRUE);
}

void NativeWindow::PaceListRepaints() {
    if (listRedrawOff_) {
        return;  // a repaint is already due
    }
    listRedrawOff_ = true;
    SendMessageW(超级列表框_资源, WM_SETREDRAW, FALSE, 0);
    SetTimer(hwnd, kRepaintTimer, frameMs_, nullptr);
}

bool NativeWindow::TakeKey(const MSG& message) {
    // With no control focused (the focused button disabled by a search, say) the platform sends
    // the keys to the window as system keys: Esc still closes it.
    const bool escapeUnfocused =
        message.message == WM_SYSKEYDOWN && message.wParam == VK_ESCAPE && message.hwnd == hwnd;
    if (!escapeUnfocused && (message.message != WM_KEYDOWN ||
                             (message.wParam != VK_TAB && message.wParam != VK_ESCAPE))) {
        return false;
    }
    // The edit boxes see the key first, so their handlers hear of it; they do nothing with it.
    DispatchMessageW(&message);
    if (message.wParam == VK_ESCAPE) {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    } else {
        const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        if (HWND next = GetNextDlgTabItem(hwnd, GetFocus(), back ? TRUE : FALSE)) {
            SetFocus(next);
            if (next == 编辑框_搜索内容 || next == 编辑框_搜索页数) {
                SendMessageW(next, EM_SETSEL, 0, -1);
            }
        }
    }
    return true;
}

LRESULT CALLBACK NativeWindow::WindowProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* native = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
    if (native == nullptr) {
        return DefWindowProcW(handle, message, wParam, lParam);
    }
    return native->Handle(message, wParam, lParam);
}

LRESULT NativeWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kRepaintTimer) {
                KillTimer(hwnd, kRepaintTimer);
                listRedrawOff_ = false;
                const ULONGLONG start = GetTickCount64();
                ShowListRows();
                SendMessageW(超级列表框_资源, WM_SETREDRAW, TRUE, 0);
                InvalidateRect(超级列表框_资源, nullptr, FALSE);
                UpdateWindow(超级列表框_资源);
                const auto took = static_cast<UINT>(GetTickCount64() - start);
                frameMs_ = std::min(kLongestFrameMs, std::max(kFrameMs, 4 * took));
                return 0;
            }
            break;
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(lParam) == 按钮_搜索 && HIWORD(wParam) == BN_CLICKED) {
                window_.OnButtonClicked();
                return 0;
            }
            break;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->hwndFrom == 超级列表框_资源 && header->code == NM_DBLCLK) {
                window_.OnListDoubleClicked();
            } else if (header->hwndFrom == 超级列表框_资源 && header->code == LVN_GETDISPINFOW) {
                LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
                const std::wstring* text = ListCell(item.iItem, item.iSubItem);
                if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr &&
                    item.cchTextMax > 0) {
                    lstrcpynW(item.pszText, text != nullptr ? text->c_str() : L"", item.cchTextMax);
                }
            }
            return 0;  // a click on a column header sorts nothing
        }
        case kDpiChanged: {
            // Moved to a monitor of another DPI: the system suggests the place and size there.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            Layout(LOWORD(wParam));
            return 0;
        }
        case WM_CLOSE:
            // The session closes first: workers waiting for the window are released.
            window_.OnClosing();
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            hwnd = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK NativeWindow::EditProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data) {
    auto* native = reinterpret_cast<NativeWindow*>(data);
    if (message == WM_KEYDOWN) {
        // Never consumed: the box handles every key as usual afterwards.
        native->window_.OnEditKeyDown(static_cast<int>(wParam));
    } else if (message == WM_CHAR && wParam == 1) {
        // Ctrl+A selects all, as current edit boxes do; older ones would take it for a character
        // they cannot show.
        SendMessageW(handle, EM_SETSEL, 0, -1);
        return 0;
    } else if (message == WM_CHAR && id == 1) {
        // The page count takes typed digits and "-" only; control characters pass.
        const auto c = static_cast<char16_t>(wParam);
        if (c >= 0x20 && c != 0x7F && !IsTypedDigitOrMinus(c)) {
            return 0;
        }
    }
    return DefSubclassProc(handle, message, wParam, lParam);
}

void DispatchWindowMessage(const MSG& message) {
    // Only key messages may be the window's own; the rest (a hand-over's wake among them) need
    // not find their window.
    const bool key = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
    if (NativeWindow* native = key ? NativeWindow::FromHandle(message.hwnd) : nullptr;
        native != nullptr && native->TakeKey(message)) {
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

NativeWindowPtr BuildNativeWindow(const NativeWindowParts& parts, WindowControls& window) {
    NativeWindowPtr native(new NativeWindow(parts));
    WindowSession& session = parts.session;
    const HWND controls[] = {native->编辑框_搜索内容, native->编辑框_搜索页数, native->按钮_搜索,
                             native->超级列表框_资源, native->标签1};
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        native->records[i] = {native.get(), controls[i]};
    }
    window.编辑框_搜索内容 = EditBox{{&session, &native->records[0]}};
    window.编辑框_搜索页数 = EditBox{{&session, &native->records[1]}};
    window.按钮_搜索 = Button{{&session, &native->records[2]}};
    window.超级列表框_资源 = ListView{{&session, &native->records[3]}};
    window.标签1 = Label{{&session, &native->records[4]}};
    return native;
}

void NativeWindowDeleter::operator()(NativeWindow* window) const {
    std::default_delete<NativeWindow>()(window);
}

void ShowNativeWindow(NativeWindow& native) {
    ShowWindow(native.hwnd, SW_SHOWNORMAL);
    UpdateWindow(native.hwnd);
    SetFocus(native.编辑框_搜索内容);
}

struct Application::Impl {};

Application::Application(int&, char**) : impl_(std::make_unique<Impl>()) {
    RegisterWindowClass();
}

Application::~Application() = default;

int Application::Run() {
    MSG message;
    int got = 0;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        DispatchWindowMessage(message);
    }
    return got == 0 ? static_cast<int>(message.wParam) : 1;
}

}  // namespace tovik
