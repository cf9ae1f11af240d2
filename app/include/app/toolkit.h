// The window toolkit operations the handlers are written in: control operations over opaque
// handles, the clipboard, the desktop shell, threads and the event pump. Each toolkit (app/qt,
// app/win32) implements them; the build picks one. Texts cross as code page 936 bytes.
//
// A control operation runs directly on the window thread. From any other thread it is carried
// out on the window thread while the caller waits, so no two ever overlap; once the control's
// window session is closed it returns its empty result at once: "", 0, -1 or false.
#pragma once

#include <functional>
#include <memory>

#include "text/text.h"

namespace tovik {

class WindowSession;
class Waker;

// A control of a window: the window's session and the toolkit's own control, neither owned.
struct Control {
    WindowSession* session = nullptr;
    void* native = nullptr;
};
struct EditBox : Control {};
struct Button : Control {};
struct ListView : Control {};
struct Label : Control {};

Text GetEditText(EditBox box);
void SetEditText(EditBox box, const Text& text);
void SetButtonCaption(Button button, const Text& caption);
void SetDisabled(Control control, bool disabled);
void ClearRows(ListView list);
int RowCount(ListView list);
// Appends a row with `text` in column 0: its index, or -1 when no row was added.
int InsertRow(ListView list, const Text& text);
void SetCellText(ListView list, int row, int column, const Text& text);
Text GetCellText(ListView list, int row, int column);
// The lowest selected row, -1 when none is selected.
int SelectedRow(ListView list);

// The virtual-key code of Enter, as a key-down event carries it.
inline constexpr int kKeyEnter = 13;
// What the page-count box takes when typed: the digits and "-".
constexpr bool IsTypedDigitOrMinus(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'-';
}

// The clipboard then holds exactly `text` as plain text; false when it could not be opened.
bool SetClipboardText(WindowSession& session, const Text& text);
// Hands the address to the desktop's default handler without waiting; failures show nothing.
void OpenAddress(WindowSession& session, const Text& address);
// Handles the window messages already waiting for the calling thread (none on other threads);
// a request to quit is left waiting.
void ProcessEvents();
// Runs `routine` on a new thread the window's session owns; false when none could start.
bool StartThread(WindowSession& session, std::function<void()> routine);

// The toolkit's waker of a session: hand it to the session as it is made.
std::unique_ptr<Waker> MakeWaker(WindowSession& session);

}  // namespace tovik
