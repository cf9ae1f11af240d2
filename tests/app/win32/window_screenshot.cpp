// Shows the Win32 window with a few example rows and writes what the window draws, frame
// included, to the PNG file named by its one argument. A development aid for the README; run it
// under Wine with a display (see the README's Windows section).
#include <windows.h>

#include <commctrl.h>
#include <objidl.h>
// GDI+ wants the min and max that NOMINMAX keeps out.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/toolkit.h"
#include "app/win32_window.h"
#include "common/free.h"
#include "http/http.h"

using namespace tovik;

namespace {

// UTF-8 source text as the window's code page 936 text.
Text FromUtf8(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), n);
    return FromWide(wide.c_str(), wide.size());
}

// The PNG encoder's class identifier, from GDI+'s list of encoders.
bool PngEncoder(CLSID& clsid) {
    UINT count = 0, bytes = 0;
    Gdiplus::GetImageEncodersSize(&count, &bytes);
    if (bytes == 0) {
        return false;
    }
    auto buffer = std::make_unique<char[]>(bytes);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.get());
    Gdiplus::GetImageEncoders(count, bytes, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(encoders[i].MimeType) == L"image/png") {
            clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshot OUTPUT.png\n");
        return 2;
    }
    const HttpSetup http;
    Application application(argc, argv);
    WindowSettings settings = DefaultWindowSettings();
    settings.startupAddress = "";  // no browser
    MainWindow window(settings);

    struct Example {
        const char *title, *size, *date, *files, *link;
    };
    const Example examples[] = {
        {"debian-12.5.0-amd64-netinst.iso", "628 MB", "2024-02-10", "1",
         "magnet:?xt=urn:btih:0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"},
        {"Debian 12 光盘镜像 DVD", "3.7 GB", "2024-02-10", "3",
         "magnet:?xt=urn:btih:1b2c3d4e5f60718293a4b5c6d7e8f9012345678a"},
        {"字体包（文泉驿微米黑）", "4.4 MB", "2023-11-02", "2",
         "magnet:?xt=urn:btih:2c3d4e5f60718293a4b5c6d7e8f9012345678a1b"},
    };
    const ListView list = window.超级列表框_资源;
    for (const Example& example : examples) {
        const int row = InsertRow(list, NumberToText(RowCount(list) + 1.0));
        SetCellText(list, row, 1, FromUtf8(example.title));
        SetCellText(list, row, 2, example.size);
        SetCellText(list, row, 3, example.date);
        SetCellText(list, row, 4, example.files);
        SetCellText(list, row, 5, example.link);
    }
    window.Show();
    NativeWindow& native = window.Native();
    ListView_SetItemState(native.超级列表框_资源, 1, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    SetFocus(native.超级列表框_资源);
    ProcessEvents();

    // What the screen shows where the window is: its frame is drawn only where Wine draws
    // frames itself (a Wine desktop window), not by an X window manager.
    RedrawWindow(native.hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ProcessEvents();
    Sleep(500);  // the desktop window catches up with the last repaint
    ProcessEvents();
    RECT outer{};
    GetWindowRect(native.hwnd, &outer);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    HDC screen = GetDC(nullptr);
    const std::unique_ptr<HDC__, Free<DeleteDC>> memory(CreateCompatibleDC(screen));
    const std::unique_ptr<HBITMAP__, Free<DeleteObject>> bitmap(
        CreateCompatibleBitmap(screen, width, height));
    HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
    const bool copied =
        BitBlt(memory.get(), 0, 0, width, height, screen, outer.left, outer.top, SRCCOPY) != FALSE;
    SelectObject(memory.get(), previous);
    ReleaseDC(nullptr, screen);
    if (!copied) {
        std::fprintf(stderr, "the screen could not be read\n");
        return 1;
    }

    ULONG_PTR token = 0;
    const Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        std::fprintf(stderr, "GDI+ did not start\n");
        return 1;
    }
    bool saved = false;
    {
        Gdiplus::Bitmap image(bitmap.get(), nullptr);
        CLSID png{};
        const std::wstring path = ToWide(argv[1]);
        saved = PngEncoder(png) && image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
    if (!saved) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
