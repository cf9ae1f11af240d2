// The toolkit operations over Win32 controls: each control operation is carried to the window
// thread through the control's window session, queued on the window and woken by a posted
// message; the clipboard as CF_TEXT; the shell's ShellExecuteA; the PeekMessage pump.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "app/win32_window.h"
#include "app/window_session.h"
#include "common/free.h"

namespace tovik {
namespace {

const ControlRecord& Record(Control control) {
    static const ControlRecord kNone;
    return control.native != nullptr ? *static_cast<const ControlRecord*>(control.native) : kNone;
}

HWND Handle(Control control) {
    return Record(control).hwnd;
}

NativeWindow* Window(Control control) {
    return Record(control).window;
}

// Whether the operation is handed over from another thread, which paces the list's repaints.
bool HandedOver(Control control) {
    return control.session != nullptr && !control.session->OnWindowThread();
}

Text WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), length + 1);
    return FromWide(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
}

void SetWindowTextOf(HWND hwnd, const Text& text) {
    SetWindowTextW(hwnd, ToWide(text).c_str());
}

using GlobalPtr = std::unique_ptr<void, Free<GlobalFree>>;

// Holds the clipboard open for the calling thread while it lives.
class ClipboardOpen {
  public:
    explicit ClipboardOpen(HWND owner) : open_(OpenClipboard(owner) != FALSE) {}
    ~ClipboardOpen() {
        if (open_) {
            CloseClipboard();
        }
    }
    ClipboardOpen(const ClipboardOpen&) = delete;
    ClipboardOpen& operator=(const ClipboardOpen&) = delete;
    explicit operator bool() const { return open_; }

  private:
    bool open_;
};

constexpr wchar_t kWakerClass[] = L"TovikBTWaker";
constexpr UINT kWake = WM_APP + 1;

// A message-only window on the window thread; each wake is a message posted to it, which carries
// nothing: what the window thread runs it takes from the session's queue under the session's lock.
class MessageWaker final : public Waker {
  public:
    explicit MessageWaker(WindowSession& session) : session_(session) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWakerClass;
        RegisterClassExW(&wc);  // fails harmlessly once registered
        hwnd_ = CreateWindowExW(0, kWakerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
        if (hwnd_ != nullptr) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
    }
    ~MessageWaker() override {
        if (hwnd_ != nullptr) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
    }
    MessageWaker(const MessageWaker&) = delete;
    MessageWaker& operator=(const MessageWaker&) = delete;

    bool Wake() override { return hwnd_ != nullptr && PostMessageW(hwnd_, kWake, 0, 0) != FALSE; }

  private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kWake) {
            if (auto* waker =
                    reinterpret_cast<MessageWaker*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
                // A wake is a round trip through the window system here (under Wine, through
                // its server), dear next to the operations: operations that follow within a
                // moment ride on this one, half a frame at a time.
                waker->session_.RunQueued(std::chrono::microseconds(200),
                                          std::chrono::milliseconds(8));
            }
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    WindowSession& session_;
    HWND hwnd_ = nullptr;
};

}  // namespace

std::unique_ptr<Waker> MakeWaker(WindowSession& session) {
    return std::make_unique<MessageWaker>(session);
}

Text GetEditText(EditBox box) {
    HWND edit = Handle(box);
    return OnWindowThread(box.session, Text(), [edit] { return WindowText(edit); });
}

void SetEditText(EditBox box, const Text& text) {
    HWND edit = Handle(box);
    OnWindowThreadNoResult(box.session, [edit, text] { SetWindowTextOf(edit, text); });
}

void SetButtonCaption(Button button, const Text& caption) {
    HWND push = Handle(button);
    OnWindowThreadNoResult(button.session, [push, caption] { SetWindowTextOf(push, caption); });
}

void SetDisabled(Control control, bool disabled) {
    HWND hwnd = Handle(control);
    OnWindowThreadNoResult(control.session,
                           [hwnd, disabled] { EnableWindow(hwnd, disabled ? FALSE : TRUE); });
}

void ClearRows(ListView list) {
    NativeWindow* native = Window(list);
    if (native == nullptr) {
        return;
    }
    OnWindowThreadNoResult(list.session, [native] { native->ClearListRows(); });
}

int RowCount(ListView list) {
    NativeWindow* native = Window(list);
    if (native == nullptr) {
        return 0;
    }
    return OnWindowThread(list.session, 0, [native] { return native->ListRowCount(); });
}

int InsertRow(ListView list, const Text& text) {
    NativeWindow* native = Window(list);
    if (native == nullptr) {
        return -1;
    }
    const bool paced = HandedOver(list);
    return OnWindowThread(list.session, -1, [text, native, paced] {
        if (paced) {
            native->PaceListRepaints();
        }
        return native->AppendListRow(ToWide(text), paced);
    });
}

void SetCellText(ListView list, int row, int column, const Text& text) {
    NativeWindow* native = Window(list);
    if (native == nullptr) {
        return;
    }
    const bool paced = HandedOver(list);
    OnWindowThreadNoResult(list.session, [row, column, text, native, paced] {
        if (paced) {
            native->PaceListRepaints();
        }
        native->SetListCell(row, column, ToWide(text));
    });
}

Text GetCellText(ListView list, int row, int column) {
    NativeWindow* native = Window(list);
    if (native == nullptr) {
        return {};
    }
    return OnWindowThread(list.session, Text(), [native, row, column] {
        const std::wstring* text = native->ListCell(row, column);
        return text != nullptr ? FromWide(text->c_str(), text->size()) : Text();
    });
}

int SelectedRow(ListView list) {
    HWND hwnd = Handle(list);
    return OnWindowThread(list.session, -1,
                          [hwnd] { return ListView_GetNextItem(hwnd, -1, LVNI_SELECTED); });
}

bool SetClipboardText(WindowSession& session, const Text& text) {
    return OnWindowThread(&session, false, [&session, text] {
        NativeWindow* native = NativeWindow::Of(&session);
        const ClipboardOpen clipboard(native != nullptr ? native->hwnd : nullptr);
        if (!clipboard) {
            return false;
        }
        EmptyClipboard();
        GlobalPtr memory(GlobalAlloc(GMEM_MOVEABLE, text.size() + 1));
        if (!memory) {
            return true;  // emptied: the previous content is gone all the same
        }
        if (void* bytes = GlobalLock(memory.get())) {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            GlobalUnlock(memory.get());
            if (SetClipboardData(CF_TEXT, memory.get()) != nullptr) {
                static_cast<void>(memory.release());  // the clipboard owns it now
            }
        }
        return true;
    });
}

void OpenAddress(WindowSession& session, const Text& address) {
    OnWindowThreadNoResult(&session, [address] {
        if (address.empty()) {
            return;  // nothing to open
        }
        // Its outcome is not examined.
        ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    });
}

void ProcessEvents() {
    // A thread that never made a window has no message queue, so nothing waits for it; asking
    // would make it one, at the cost of a round trip to the window system per call.
    if (IsGUIThread(FALSE) == FALSE) {
        return;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left waiting for the loop that owns the thread.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchWindowMessage(message);
    }
}

}  // namespace tovik
