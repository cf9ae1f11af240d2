// Tests of the Win32 window in-process, under Wine: its geometry and controls, the keys it takes,
// the control operations from other threads, the pumped delay, the link copy through the real
// clipboard, and searches against a scripted loopback service, closing mid-run included.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/pumped_delay.h"
#include "app/toolkit.h"
#include "app/win32_window.h"
#include "common/automation.h"
#include "fake_service.h"
#include "gate.h"
#include "wait_without_events.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::Gate;
using testing::NumberedHits;
using testing::PageReply;
using testing::ServiceReply;
using testing::ServiceRequest;

// Captions in code page 936: 搜索, 搜索(完).
const Text kSearch = "\xCB\xD1\xCB\xF7";
const Text kDone = "\xCB\xD1\xCB\xF7(\xCD\xEA)";

// Handles the window thread's messages until `done` holds; false after a generous deadline.
template <typename Predicate>
bool PumpUntil(Predicate done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        ProcessEvents();
    }
    return true;
}

Text TextOf(HWND hwnd) {
    wchar_t buffer[512];
    const int n = GetWindowTextW(hwnd, buffer, 512);
    return FromWide(buffer, static_cast<std::size_t>(n));
}

Text ClipboardText() {
    Text out;
    if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_TEXT)) {
            if (const auto* bytes = static_cast<const char*>(GlobalLock(data))) {
                out = bytes;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    }
    return out;
}

// A key going down and up on `target`, delivered by the message loop, which also turns it into
// the character it types.
void TypeKey(HWND target, WPARAM key) {
    SetFocus(target);
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
    ProcessEvents();
}

void TypeText(HWND target, const std::wstring& text) {
    for (const wchar_t c : text) {
        TypeKey(target, static_cast<WPARAM>(VkKeyScanW(c) & 0xFF));
    }
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service_.emplace();
        window_.emplace(Settings(service_->Url()));
        window_->Show();
        ProcessEvents();
    }
    void TearDown() override {
        window_.reset();
        service_.reset();
        // A destroyed window asks the thread to quit; the next test starts without that.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    static WindowSettings Settings(const Text& service) {
        WindowSettings settings = DefaultWindowSettings();
        settings.serviceAddress = service;
        settings.startupAddress = "";  // no browser from the tests
        return settings;
    }

    MainWindow& window() { return *window_; }
    NativeWindow& native() { return window_->Native(); }
    FakeService& service() { return *service_; }
    HWND list() { return native().超级列表框_资源; }

    // The rows the list shows, once it shows every row it holds: handed-over rows reach it with
    // the frame's repaint.
    int Rows() {
        PumpUntil(
            [&] { return ListView_GetItemCount(list()) == RowCount(window().超级列表框_资源); });
        return ListView_GetItemCount(list());
    }
    Text Cell(int row, int column) { return GetCellText(window().超级列表框_资源, row, column); }
    // The run's last two steps: the final caption, then the button enabled again.
    bool SearchDone() {
        return TextOf(native().按钮_搜索) == kDone && IsWindowEnabled(native().按钮_搜索);
    }

    // Through the window's session: the clipboard takes data only from an owner window.
    void PutOnClipboard(const Text& text) { SetClipboardText(window().Session(), text); }

    void DoubleClickRow(int row) {
        ListView_SetItemState(list(), row, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
        RECT cell{};
        ListView_GetItemRect(list(), row, &cell, LVIR_BOUNDS);
        const LPARAM at = MAKELPARAM(cell.left + 100, (cell.top + cell.bottom) / 2);
        SendMessageW(list(), WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(list(), WM_LBUTTONUP, 0, at);
    }

    std::optional<FakeService> service_;
    std::optional<MainWindow> window_;
};

TEST_F(WindowTest, FixedSizeCentredWithTheDesignedControls) {
    HWND hwnd = native().hwnd;
    EXPECT_EQ(TextOf(hwnd), "TovikBT\xB4\xC5\xC1\xA6\xC1\xB4\xBD\xD3\xCB\xD1\xCB\xF7");
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    EXPECT_EQ(outer.right - outer.left, 702);
    EXPECT_EQ(outer.bottom - outer.top, 453);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 702) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 453) / 2);
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);

    struct Expected {
        HWND control;
        RECT place;  // left, top, right, bottom in the client area
    } controls[] = {
        {native().编辑框_搜索内容, {8, 8, 555, 36}},
        {native().编辑框_搜索页数, {563, 8, 601, 36}},
        {native().按钮_搜索, {609, 8, 689, 36}},
        {native().超级列表框_资源, {-32, 44, 696, 396}},
        {native().标签1, {88, 400, 552, 416}},
    };
    for (const Expected& e : controls) {
        RECT place{};
        GetWindowRect(e.control, &place);
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&place), 2);
        EXPECT_EQ(place.left, e.place.left);
        EXPECT_EQ(place.top, e.place.top);
        EXPECT_EQ(place.right, e.place.right);
        EXPECT_EQ(place.bottom, e.place.bottom);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(e.control, WM_GETFONT, 0, 0)),
                  GetStockObject(DEFAULT_GUI_FONT));
    }
    EXPECT_EQ(TextOf(native().编辑框_搜索页数), "3");
    EXPECT_EQ(TextOf(native().按钮_搜索), kSearch);
    EXPECT_EQ(TextOf(native().编辑框_搜索内容), window().Settings().sampleKeyword);
    EXPECT_TRUE(GetWindowLongW(native().编辑框_搜索页数, GWL_STYLE) & ES_CENTER);
    EXPECT_FALSE(GetWindowLongW(native().按钮_搜索, GWL_STYLE) & BS_DEFPUSHBUTTON);

    const LONG listStyle = GetWindowLongW(list(), GWL_STYLE);
    EXPECT_EQ(listStyle & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_TRUE(listStyle & LVS_SINGLESEL);
    EXPECT_FALSE(listStyle & (LVS_SHOWSELALWAYS | LVS_NOSORTHEADER));
    EXPECT_TRUE(ListView_GetExtendedListViewStyle(list()) & LVS_EX_FULLROWSELECT);
    const std::wstring titles[] = {L"ID", L"描述", L"大小", L"日期", L"文件数", L"下载"};
    const int widths[] = {35, 263, 70, 75, 50, 167};
    for (int i = 0; i < 6; ++i) {
        wchar_t title[32] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = title;
        column.cchTextMax = 32;
        ASSERT_TRUE(SendMessageW(list(), LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column)));
        EXPECT_EQ(title, titles[i]);
        EXPECT_EQ(column.cx, widths[i]);
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    }
}

// The window laid out for `dpi`: outer size, the controls' places in the client area and the
// list's column widths, each its 96-DPI value scaled (give or take a pixel of rounding).
void ExpectLaidOutFor(NativeWindow& native, UINT dpi) {
    const auto scaled = [&](int value) { return MulDiv(value, static_cast<int>(dpi), 96); };
    RECT outer{};
    GetWindowRect(native.hwnd, &outer);
    EXPECT_NEAR(outer.right - outer.left, scaled(702), 1);
    EXPECT_NEAR(outer.bottom - outer.top, scaled(453), 1);
    struct Expected {
        HWND control;
        RECT place;  // at 96 DPI: left, top, right, bottom in the client area
    } controls[] = {
        {native.编辑框_搜索内容, {8, 8, 555, 36}}, {native.编辑框_搜索页数, {563, 8, 601, 36}},
        {native.按钮_搜索, {609, 8, 689, 36}},     {native.超级列表框_资源, {-32, 44, 696, 396}},
        {native.标签1, {88, 400, 552, 416}},
    };
    for (const Expected& e : controls) {
        RECT place{};
        GetWindowRect(e.control, &place);
        MapWindowPoints(nullptr, native.hwnd, reinterpret_cast<POINT*>(&place), 2);
        EXPECT_NEAR(place.left, scaled(e.place.left), 1);
        EXPECT_NEAR(place.top, scaled(e.place.top), 1);
        EXPECT_NEAR(place.right, scaled(e.place.right), 1);
        EXPECT_NEAR(place.bottom, scaled(e.place.bottom), 1);
    }
    // The list and the label still fit the client area.
    RECT client{};
    GetClientRect(native.hwnd, &client);
    EXPECT_GE(client.bottom, scaled(416));
    const int widths[] = {35, 263, 70, 75, 50, 167};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ListView_GetColumnWidth(native.超级列表框_资源, i), scaled(widths[i]));
    }
}

LONG FontHeight(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return font.lfHeight;
}

// Moved to a monitor of 1.5 times the DPI and back: the window takes the size the system
// suggests, scales its controls, columns and font, and is exactly as before once back.
TEST_F(WindowTest, MovingToAnotherDpiScalesTheLayout) {
    const UINT dpi = native().Dpi();
    const UINT higher = dpi * 3 / 2;
    const LONG font = FontHeight(native().编辑框_搜索内容);
    RECT before{};
    GetWindowRect(native().hwnd, &before);
    const auto moveTo = [&](UINT to) {
        RECT suggested = before;
        suggested.right = before.left + MulDiv(702, static_cast<int>(to), 96);
        suggested.bottom = before.top + MulDiv(453, static_cast<int>(to), 96);
        SendMessageW(native().hwnd, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(to, to),
                     reinterpret_cast<LPARAM>(&suggested));
    };
    moveTo(higher);
    ExpectLaidOutFor(native(), higher);
    for (HWND control : {native().编辑框_搜索内容, native().按钮_搜索, native().标签1}) {
        EXPECT_EQ(FontHeight(control), MulDiv(font, 3, 2));
    }
    moveTo(dpi);
    ExpectLaidOutFor(native(), dpi);
    RECT after{};
    GetWindowRect(native().hwnd, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(native().按钮_搜索, WM_GETFONT, 0, 0)),
              GetStockObject(DEFAULT_GUI_FONT));
}

// Run as its own CTest entry in a prefix whose screen has 144 DPI (LogPixels): the window opens
// at 1.5 times its size, centred, with every control in its scaled place and the system's font,
// which the system made for that DPI.
TEST_F(WindowTest, HighDpiScreenScalesTheWindow) {
    const char* expected = std::getenv("TOVIK_EXPECT_DPI");
    if (expected == nullptr) {
        GTEST_SKIP() << "needs a prefix of another DPI";
    }
    const auto dpi = static_cast<UINT>(std::atoi(expected));
    ASSERT_EQ(native().Dpi(), dpi);
    ExpectLaidOutFor(native(), dpi);
    RECT outer{};
    GetWindowRect(native().hwnd, &outer);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(native().按钮_搜索, WM_GETFONT, 0, 0)),
              GetStockObject(DEFAULT_GUI_FONT));
}

TEST_F(WindowTest, PageCountTakesTypedDigitsAndMinusOnly) {
    HWND pages = native().编辑框_搜索页数;
    SetWindowTextW(pages, L"");
    TypeText(pages, L"a-1b2 x.");
    EXPECT_EQ(TextOf(pages), "-12");
    TypeKey(pages, VK_BACK);
    EXPECT_EQ(TextOf(pages), "-1");
    // Pasted text is not filtered.
    PutOnClipboard("12abc");
    SetWindowTextW(pages, L"");
    SendMessageW(pages, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(pages), "12abc");
    // The keyword box takes anything.
    SetWindowTextW(native().编辑框_搜索内容, L"");
    TypeText(native().编辑框_搜索内容, L"ab 1");
    EXPECT_EQ(TextOf(native().编辑框_搜索内容), "ab 1");
}

// The manifest (the program's, which this test program carries too) brings the controls of
// common controls 6, drawn in the system's visual style: the side-by-side assembly's library.
TEST_F(WindowTest, ControlsComeFromCommonControlsSix) {
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleW(L"comctl32.dll"), path, MAX_PATH), 0u);
    std::string lower = path;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(lower.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
              std::string::npos)
        << path;
}

TEST_F(WindowTest, CtrlASelectsAllInBothEditBoxes) {
    for (HWND box : {native().编辑框_搜索内容, native().编辑框_搜索页数}) {
        SetWindowTextW(box, L"12345");
        SetFocus(box);
        SendMessageW(box, EM_SETSEL, 2, 2);
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
        TypeKey(box, 'A');
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
        DWORD start = 0, end = 0;
        SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 5u);
        EXPECT_EQ(TextOf(box), "12345");  // nothing typed
    }
}

TEST_F(WindowTest, TabMovesTheFocusAndEscClosesFromAnEditBox) {
    SetFocus(native().编辑框_搜索内容);
    TypeKey(native().编辑框_搜索内容, VK_TAB);
    EXPECT_EQ(GetFocus(), native().编辑框_搜索页数);
    TypeKey(native().编辑框_搜索页数, VK_TAB);
    EXPECT_EQ(GetFocus(), native().按钮_搜索);

    // A search disables the focused button: no control has the focus, Esc still closes.
    SetFocus(native().按钮_搜索);
    EnableWindow(native().按钮_搜索, FALSE);
    PostMessageW(native().hwnd, WM_SYSKEYDOWN, VK_ESCAPE, 1);
    EXPECT_TRUE(PumpUntil([&] { return window().Session().Closed(); }));
    TearDown();
    SetUp();

    TypeKey(native().编辑框_搜索页数, VK_ESCAPE);
    EXPECT_TRUE(PumpUntil([&] { return window().Session().Closed(); }));
    EXPECT_FALSE(IsWindow(native().编辑框_搜索页数));
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    EXPECT_EQ(quit.wParam, 0u);  // the program's exit status
}

TEST_F(WindowTest, EnterClickAndEnterInThePageBoxStartTheSameSearch) {
    service().SetScript([](const ServiceRequest&) {
        return ServiceReply{.body = PageReply(NumberedHits("p", 2))};
    });
    SetWindowTextW(native().编辑框_搜索页数, L"1");
    SetWindowTextW(native().编辑框_搜索内容, L"a b");
    const auto start = [&](int how) {
        if (how == 0) {
            TypeKey(native().编辑框_搜索内容, VK_RETURN);
        } else if (how == 1) {
            TypeKey(native().编辑框_搜索页数, VK_RETURN);
        } else {
            SendMessageW(native().按钮_搜索, BM_CLICK, 0, 0);
        }
    };
    for (int how = 0; how < 3; ++how) {
        const std::size_t before = service().RequestCount();
        start(how);
        ASSERT_TRUE(PumpUntil([&] { return SearchDone() && Rows() == 2; })) << how;
        EXPECT_EQ(service().RequestCount(), before + 1) << how;
        EXPECT_EQ(service().Requests().back().body, "target=a%20b&currentPage=1") << how;
        // Enter does not move the focus and leaves the box's text alone.
        EXPECT_EQ(TextOf(native().编辑框_搜索内容), "a b");
        SetWindowTextW(native().按钮_搜索, L"");
    }
    EXPECT_TRUE(IsWindowEnabled(native().按钮_搜索));
}

TEST_F(WindowTest, SearchFillsRowsPageByPageOnTheWire) {
    const std::vector<testing::Hit> hits = {{"2024-01-02", "3", "magnet:?xt=urn:btih:AB&dn=x",
                                             "1.5 GB", "\\u4e2d\\u6587 It's \\\"x\\\""}};
    service().SetScript([&](const ServiceRequest& request) {
        return request.Page() == 2 ? ServiceReply{.body = PageReply(hits)}
                                   : ServiceReply{.body = PageReply(NumberedHits("h", 3))};
    });
    SetWindowTextW(native().编辑框_搜索内容, L"中");
    SetWindowTextW(native().编辑框_搜索页数, L"2");
    window().StartSearch();
    ASSERT_TRUE(PumpUntil([&] { return SearchDone(); }));

    ASSERT_EQ(Rows(), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(Cell(row, 0), NumberToText(row + 1));
    }
    EXPECT_EQ(Cell(0, 1), "title h1");
    EXPECT_EQ(Cell(0, 5), "magnet:?xt=urn:btih:h1");
    EXPECT_EQ(Cell(3, 1), "\xD6\xD0\xCE\xC4 It's \"x\"");
    EXPECT_EQ(Cell(3, 2), "1.5 GB");
    EXPECT_EQ(Cell(3, 3), "2024-01-02");
    EXPECT_EQ(Cell(3, 4), "3");
    EXPECT_EQ(Cell(3, 5), "magnet:?xt=urn:btih:AB&dn=x");

    // The same bytes as the Linux build sends.
    const auto requests = service().Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string port = service().Url().substr(17, service().Url().find('/', 17) - 17);
    const std::string body = "target=%E4%B8%AD&currentPage=1";
    EXPECT_EQ(requests[0].head, "POST /search HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nUser-Agent: " + std::string(DefaultUserAgent) +
                                    "\r\nReferer: " + service().Url() +
                                    "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[1].body, "target=%E4%B8%AD&currentPage=2");
}

TEST_F(WindowTest, BadInputIsSilentAndTheCaptionAlwaysEnds) {
    struct Case {
        const wchar_t* pages;
        ServiceReply::Kind reply;
        std::string body;
        std::size_t requests;
    } cases[] = {
        {L"abc", ServiceReply::Kind::Answer, "", 0},
        {L"-2", ServiceReply::Kind::Answer, "", 0},
        {L"", ServiceReply::Kind::Answer, "", 0},
        {L"2", ServiceReply::Kind::Drop, "", 2},
        {L"1", ServiceReply::Kind::Status, "<html>error</html>", 1},
        {L"1", ServiceReply::Kind::Answer, "{\"hits\": [\"a\nb\"]}", 1},
        {L"1", ServiceReply::Kind::Answer, std::string(5000, '\\'), 1},
    };
    for (const Case& c : cases) {
        service().SetScript([&](const ServiceRequest&) {
            return ServiceReply{.kind = c.reply, .body = c.body, .status = "500 Oops"};
        });
        const std::size_t before = service().RequestCount();
        SetWindowTextW(native().编辑框_搜索页数, c.pages);
        SetWindowTextW(native().按钮_搜索, L"");
        window().StartSearch();
        ASSERT_TRUE(PumpUntil([&] { return SearchDone(); }));
        EXPECT_EQ(Rows(), 0);
        EXPECT_EQ(service().RequestCount() - before, c.requests);
        EXPECT_TRUE(IsWindowEnabled(native().按钮_搜索));
    }
}

TEST_F(WindowTest, ControlOperationsFromAWorkerRunOnTheWindowThread) {
    std::atomic<int> step{0};
    Text seen;
    std::thread worker([&] {
        SetEditText(window().编辑框_搜索内容, "from worker");
        seen = GetEditText(window().编辑框_搜索内容);
        ClearRows(window().超级列表框_资源);
        const int row = InsertRow(window().超级列表框_资源, "1");
        SetCellText(window().超级列表框_资源, row, 5, "link");
        SetCellText(window().超级列表框_资源, row, 6, "no such column");
        SetCellText(window().超级列表框_资源, 7, 1, "no such row");
        SetDisabled(window().按钮_搜索, true);
        step = 1;
    });
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    worker.join();
    EXPECT_EQ(seen, "from worker");
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 5), "link");
    EXPECT_EQ(Cell(0, 1), "");
    EXPECT_FALSE(IsWindowEnabled(native().按钮_搜索));
    // A cell of any length comes back whole.
    const Text longText(3000, 'x');
    SetCellText(window().超级列表框_资源, 0, 1, longText);
    EXPECT_EQ(Cell(0, 1), longText);

    // A worker waiting for the window thread is released when the window goes, and every later
    // operation returns its empty result at once.
    std::atomic<bool> released{false};
    std::thread waiting([&] {
        const Text text = GetEditText(window().编辑框_搜索内容);
        released = text.empty() && RowCount(window().超级列表框_资源) == 0 &&
                   InsertRow(window().超级列表框_资源, "x") == -1;
    });
    ASSERT_TRUE(
        testing::WaitWithoutEvents([&] { return window().Session().WaitingCallers() == 1; }));
    SendMessageW(native().hwnd, WM_CLOSE, 0, 0);
    waiting.join();
    EXPECT_TRUE(released);
}

TEST_F(WindowTest, PumpedDelayWaitsWhileTheWindowWorks) {
    bool handled = false;
    std::thread poster([&] {
        // Handed over mid-wait: only a wait that handles events carries it out.
        SetEditText(window().编辑框_搜索内容, "during");
        handled = true;
    });
    // Only once the hand-over waits does the delay have to carry it out.
    ASSERT_TRUE(
        testing::WaitWithoutEvents([&] { return window().Session().WaitingCallers() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpedDelay(window().Session(), 200));
    const auto waited = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_TRUE(handled);
    EXPECT_EQ(TextOf(native().编辑框_搜索内容), "during");
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 5s);

    // Due times of 0 or later are already past.
    for (const auto& [interval, unit] : {std::pair{0, 0}, std::pair{-5, 0}, std::pair{5, -1}}) {
        const auto at = std::chrono::steady_clock::now();
        EXPECT_TRUE(PumpedDelay(window().Session(), interval, unit));
        EXPECT_LT(std::chrono::steady_clock::now() - at, 150ms);
    }
    // A long wait ends when the window closes in the middle of it.
    PostMessageW(native().hwnd, WM_CLOSE, 0, 0);
    const auto at = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpedDelay(window().Session(), 1, 3));
    EXPECT_LT(std::chrono::steady_clock::now() - at, 5s);
}

TEST_F(WindowTest, DoubleClickCopiesTheLinkAndFlashesTheSuffix) {
    const Text suffix = "  ^_^ \xD2\xD1\xB8\xB4\xD6\xC6\xCF\xC2\xD4\xD8 ^_^";
    for (int i = 0; i < 2; ++i) {
        const int row = InsertRow(window().超级列表框_资源, NumberToText(i + 1));
        SetCellText(window().超级列表框_资源, row, 5, i == 0 ? "magnet:?xt=one" : "");
    }
    SetWindowTextW(native().编辑框_搜索内容, L"ab");
    PutOnClipboard("old");
    DoubleClickRow(0);  // returns once the whole flash is over
    EXPECT_EQ(ClipboardText(), "magnet:?xt=one");
    EXPECT_EQ(TextOf(native().编辑框_搜索内容), "ab");

    // With the suffix already in the box: the link is copied, the box left as it is.
    SetWindowTextW(native().编辑框_搜索内容, ToWide("x" + suffix).c_str());
    DoubleClickRow(1);
    EXPECT_EQ(ClipboardText(), "");
    EXPECT_EQ(TextOf(native().编辑框_搜索内容), "x" + suffix);

    // No row selected: nothing changes.
    PutOnClipboard("kept");
    ListView_SetItemState(list(), -1, 0, LVIS_SELECTED);
    SendMessageW(list(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(100, 300));
    EXPECT_EQ(ClipboardText(), "kept");
}

TEST_F(WindowTest, FlashShowsTheSuffixThenRestoresTheKeyword) {
    const Text suffix = "  ^_^ \xD2\xD1\xB8\xB4\xD6\xC6\xCF\xC2\xD4\xD8 ^_^";
    const int row = InsertRow(window().超级列表框_资源, "1");
    SetCellText(window().超级列表框_资源, row, 5, "magnet:?xt=two");
    SetWindowTextW(native().编辑框_搜索内容, L"ab");
    // A worker samples the box through the toolkit while the flash runs on the window thread.
    std::mutex mutex;
    std::vector<Text> seen;
    std::atomic<bool> flashing{true};
    std::atomic<bool> sampled{false};
    std::thread sampler([&] {
        while (flashing) {
            const Text text = GetEditText(window().编辑框_搜索内容);
            std::lock_guard lock(mutex);
            if (!text.empty() && (seen.empty() || seen.back() != text)) {
                seen.push_back(text);
            }
        }
        sampled = true;
    });
    const auto last = [&] {
        std::lock_guard lock(mutex);
        return seen.empty() ? Text() : seen.back();
    };
    ASSERT_TRUE(PumpUntil([&] { return last() == "ab"; }));
    const auto start = std::chrono::steady_clock::now();
    DoubleClickRow(row);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(PumpUntil([&] { return last() == "ab"; }));
    flashing = false;
    // The sampler may be waiting on this thread for its last read: keep the window working.
    ASSERT_TRUE(PumpUntil([&] { return sampled.load(); }));
    sampler.join();
    EXPECT_EQ(seen, (std::vector<Text>{"ab", "ab" + suffix, "ab", "ab" + suffix, "ab"}));
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 5s);
}

TEST_F(WindowTest, ClosingMidRunEndsPromptly) {
    Gate answered;
    service().SetScript([&](const ServiceRequest&) {
        answered.Open();
        return ServiceReply{.kind = ServiceReply::Kind::Silent};
    });
    SetWindowTextW(native().编辑框_搜索页数, L"50");
    window().StartSearch();
    ASSERT_TRUE(PumpUntil([&] { return service().RequestCount() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    SendMessageW(native().hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(window().Session().FinishThreads(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(service().RequestCount(), 1u);
}

// Run as its own CTest entry with the script engine's library switched off in Wine, as on
// systems without it: the search falls back to the PCRE2 engine and fills every row.
TEST_F(WindowTest, WithoutTheScriptEngineASearchStillFillsRows) {
    if (GetEnvironmentVariableA("TOVIK_EXPECT_NO_SCRIPT_ENGINE", nullptr, 0) == 0) {
        GTEST_SKIP() << "needs the script engine switched off";
    }
    // The switch took: the object really cannot be made.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const bool made = automation::Create(L"VBScript.RegExp") != nullptr;
    CoUninitialize();
    ASSERT_FALSE(made);

    service().SetScript([](const ServiceRequest& request) {
        return ServiceReply{.body =
                                PageReply(NumberedHits("p" + std::to_string(request.Page()), 5))};
    });
    SetWindowTextW(native().编辑框_搜索页数, L"3");
    window().StartSearch();
    ASSERT_TRUE(PumpUntil([&] { return SearchDone(); }));
    ASSERT_EQ(Rows(), 15);
    EXPECT_EQ(service().RequestCount(), 3u);
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(Cell(0, 1), "title p11");
    EXPECT_EQ(Cell(14, 0), "15");
    EXPECT_EQ(Cell(14, 5), "magnet:?xt=urn:btih:p35");
}

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const tovik::HttpSetup http;
    return RUN_ALL_TESTS();
}
