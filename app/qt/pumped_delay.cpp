// The pumped delay: a nested event loop ended by a one-shot timer, re-armed in slices for waits
// longer than a Qt timer can hold.
#include "app/pumped_delay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/window_session.h"

namespace tovik {

bool PumpedDelay(WindowSession& session, std::int32_t interval, std::int32_t unit) {
    const std::int64_t due = DueTime(interval, unit);
    if (due >= 0) {
        return true;  // a time already past
    }
    if (session.Closed() || QCoreApplication::instance() == nullptr ||
        QCoreApplication::closingDown()) {
        return true;
    }
    // Whole milliseconds, rounded up so the wait never ends early; at most 2^63 units, so the
    // unsigned arithmetic cannot overflow.
    const std::uint64_t units = 0 - static_cast<std::uint64_t>(due);
    const auto total = static_cast<qint64>((units + 9999) / 10000);

    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    const WindowSession::CloseWatch endsWithWindow(session, [&loop] { loop.quit(); });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        fired = true;
        loop.quit();
    });
    for (;;) {
        const qint64 remaining = total - clock.elapsed();
        if (remaining <= 0) {
            return true;
        }
        fired = false;
        timer.start(static_cast<int>(std::min<qint64>(remaining, std::numeric_limits<int>::max())));
        loop.exec();
        // Anything but our timer ending the loop means the window or the application is going:
        // the session closed, or the application asked its loops to quit (and a loop started
        // after that returns at once, so waiting again would spin).
        if (!fired || session.Closed()) {
            return true;
        }
    }
}

}  // namespace tovik
