// The toolkit operations over Win32 controls: each control operation is carried to the window
// thread through the control's window session, queued on the window and woken by a posted
// message; the clipboard as CF_TEXT; the shell's ShellExecuteA; the PeekMessage pump.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <utility>

#include "app/win32_window.h"
#include "app/window_session.h"
#include "common/free.h"

namespace tovik {
namespace {

template <typename Fn>
class JobOf : public WindowJob {
  public:
    explicit JobOf(Fn fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

  private:
    Fn fn_;
};

// Runs `op` on the window thread of `session` (see WindowSession::Call): directly there,
// otherwise queued on `native` (the session's window; looked up when not given) while the caller
// waits.
template <typename Result, typename Op>
Result OnWindowThread(WindowSession* session, NativeWindow* native, Result fallback, Op op) {
    if (session == nullptr) {
        return fallback;
    }
    return session->Call(
        std::move(fallback),
        [session, native](auto job) {
            NativeWindow* target = native != nullptr ? native : NativeWindow::Of(session);
            return target != nullptr &&
                   target->Post(std::make_unique<JobOf<decltype(job)>>(std::move(job)));
        },
        std::move(op));
}

// Control operations that give nothing back still wait for their turn, so the caller's next
// operation never overtakes them.
template <typename Op>
void OnWindowThreadNoResult(WindowSession* session, NativeWindow* native, Op op) {
    OnWindowThread(session, native, false, [op = std::move(op)]() mutable {
        op();
        return true;
    });
}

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

constexpr int kColumns = 6;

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

}  // namespace

Text GetEditText(EditBox box) {
    HWND edit = Handle(box);
    return OnWindowThread(box.session, Window(box), Text(), [edit] { return WindowText(edit); });
}

void SetEditText(EditBox box, const Text& text) {
    HWND edit = Handle(box);
    OnWindowThreadNoResult(box.session, Window(box), [edit, text] { SetWindowTextOf(edit, text); });
}

void SetButtonCaption(Button button, const Text& caption) {
    HWND push = Handle(button);
    OnWindowThreadNoResult(button.session, Window(button),
                           [push, caption] { SetWindowTextOf(push, caption); });
}

void SetDisabled(Control control, bool disabled) {
    HWND hwnd = Handle(control);
    OnWindowThreadNoResult(control.session, Window(control),
                           [hwnd, disabled] { EnableWindow(hwnd, disabled ? FALSE : TRUE); });
}

void ClearRows(ListView list) {
    HWND hwnd = Handle(list);
    OnWindowThreadNoResult(list.session, Window(list), [hwnd] { ListView_DeleteAllItems(hwnd); });
}

int RowCount(ListView list) {
    HWND hwnd = Handle(list);
    return OnWindowThread(list.session, Window(list), 0,
                          [hwnd] { return ListView_GetItemCount(hwnd); });
}

int InsertRow(ListView list, const Text& text) {
    HWND hwnd = Handle(list);
    NativeWindow* native = Window(list);
    const bool paced = HandedOver(list);
    return OnWindowThread(list.session, native, -1, [hwnd, text, native, paced] {
        if (paced) {
            native->PaceListRepaints();
        }
        std::wstring wide = ToWide(text);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = ListView_GetItemCount(hwnd);
        item.pszText = wide.data();
        const int row = static_cast<int>(
            SendMessageW(hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        return row == item.iItem ? row : -1;
    });
}

void SetCellText(ListView list, int row, int column, const Text& text) {
    HWND hwnd = Handle(list);
    NativeWindow* native = Window(list);
    const bool paced = HandedOver(list);
    OnWindowThreadNoResult(list.session, native, [hwnd, row, column, text, native, paced] {
        if (paced) {
            native->PaceListRepaints();
        }
        if (row < 0 || row >= ListView_GetItemCount(hwnd) || column < 0 || column >= kColumns) {
            return;
        }
        std::wstring wide = ToWide(text);
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = wide.data();
        SendMessageW(hwnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
    });
}

Text GetCellText(ListView list, int row, int column) {
    HWND hwnd = Handle(list);
    return OnWindowThread(list.session, Window(list), Text(), [hwnd, row, column] {
        if (row < 0 || row >= ListView_GetItemCount(hwnd) || column < 0 || column >= kColumns) {
            return Text();
        }
        // The list copies at most the room it is given: grow it until the text fits.
        for (std::size_t room = 256;; room *= 2) {
            std::wstring buffer(room, L'\0');
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = buffer.data();
            item.cchTextMax = static_cast<int>(room);
            const auto length = static_cast<std::size_t>(SendMessageW(
                hwnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
            if (length + 1 < room || room >= (std::size_t{1} << 26)) {
                return FromWide(buffer.data(), length);
            }
        }
    });
}

int SelectedRow(ListView list) {
    HWND hwnd = Handle(list);
    return OnWindowThread(list.session, Window(list), -1,
                          [hwnd] { return ListView_GetNextItem(hwnd, -1, LVNI_SELECTED); });
}

bool SetClipboardText(WindowSession& session, const Text& text) {
    return OnWindowThread(&session, nullptr, false, [&session, text] {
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
    OnWindowThreadNoResult(&session, nullptr, [address] {
        if (address.empty()) {
            return;  // nothing to open
        }
        // Its outcome is not examined.
        ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    });
}

void ProcessEvents() {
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
