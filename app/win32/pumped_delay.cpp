// The pumped delay: a one-shot waitable timer waited on together with the thread's message queue,
// handling the window thread's messages whenever they arrive.
#include "app/pumped_delay.h"

#include <windows.h>

#include <memory>

#include "app/toolkit.h"
#include "app/window_session.h"
#include "common/free.h"

namespace tovik {
namespace {

using HandlePtr = std::unique_ptr<void, Free<CloseHandle>>;

// Key input, mouse moves, mouse buttons, posted messages, timers, paints, sent messages and hot
// keys; raw input is not among them.
constexpr DWORD kWakeMask = 255;

bool QuitWaiting() {
    MSG message;
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

}  // namespace

bool PumpedDelay(WindowSession& session, std::int32_t interval, std::int32_t unit) {
    LARGE_INTEGER due;
    due.QuadPart = DueTime(interval, unit);
    const HandlePtr timer(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    // A timer that cannot be made or set would leave nothing to wait for: return at once.
    if (!timer || !SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
        return true;
    }
    HANDLE handles[] = {timer.get()};
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, kWakeMask);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) {
            return true;
        }
        ProcessEvents();
        // The window went, or the program is quitting: the wait ends with it.
        if (session.Closed() || QuitWaiting()) {
            return true;
        }
    }
}

}  // namespace tovik
