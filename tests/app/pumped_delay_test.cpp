// Tests of the pumped delay: the due-time arithmetic, waiting while events are handled, the
// immediate cases, re-entry, and ending when the window session closes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <limits>
#include <memory>

#include "app/pumped_delay.h"
#include "app/toolkit.h"
#include "app/window_session.h"

using namespace tovik;

// Each test gets a fresh WindowSession built with MakeWaker, and cleanup destroys it.
class PumpedDelayTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<WindowSession> session_;

  private slots:
    void init() { session_ = std::make_unique<WindowSession>(MakeWaker); }
    void cleanup() { session_.reset(); }

    void dueTime_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("due");
        constexpr int kMax = std::numeric_limits<std::int32_t>::max();
        constexpr int kMin = std::numeric_limits<std::int32_t>::min();
        constexpr qint64 kDueMax = std::numeric_limits<std::int64_t>::max();
        constexpr qint64 kDueMin = std::numeric_limits<std::int64_t>::min();
        // In these rows one millisecond is -10000 of due time: 200 ms gives -2000000, unit 1 is
        // seconds (2 s is -20000000), unit 2 minutes (3 min is -1800000000) and unit 3 hours.
        QTest::newRow("200 ms") << 200 << 0 << qint64(-2000000);
        QTest::newRow("400 ms") << 400 << 0 << qint64(-4000000);
        QTest::newRow("2 s") << 2 << 1 << qint64(-20000000);
        QTest::newRow("3 min") << 3 << 2 << qint64(-1800000000);
        QTest::newRow("1 h") << 1 << 3 << qint64(-36000000000);
        // Any other unit counts as that many milliseconds: 3 x 7 ms = 21 ms gives -210000.
        QTest::newRow("unit 7 is 7 ms") << 3 << 7 << qint64(-210000);
        QTest::newRow("zero interval") << 0 << 0 << qint64(0);
        QTest::newRow("zero hours") << 0 << 3 << qint64(0);
        // A negative product flips the sign: -5 ms, or 5 units of -1 ms, gives +50000.
        QTest::newRow("negative interval") << -5 << 0 << qint64(50000);
        QTest::newRow("negative unit") << 5 << -1 << qint64(50000);
        QTest::newRow("largest in ms") << kMax << 0 << qint64(-21474836470000);
        // kMax hours is about 7.7e19 ticks, beyond int64, so it clamps to the minimum; kMin hours
        // clamps to the maximum, and kMin units of kMin ms clamp to the minimum.
        QTest::newRow("too long saturates") << kMax << 3 << kDueMin;
        QTest::newRow("too far past saturates") << kMin << 3 << kDueMax;
        QTest::newRow("both extremes") << kMin << kMin << kDueMin;
    }
    void dueTime() {
        QFETCH(int, interval);
        QFETCH(int, unit);
        QFETCH(qint64, due);
        QCOMPARE(DueTime(interval, unit), due);
    }

    void waitsWhileHandlingEvents() {
        bool timerRan = false;
        bool postedRan = false;
        // A 50 ms timer and a queued call must both run during the 200 ms wait, showing that the
        // delay handles events instead of blocking.
        QTimer::singleShot(50, this, [&] { timerRan = true; });
        QMetaObject::invokeMethod(
            this, [&] { postedRan = true; }, Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(PumpedDelay(*session_, 200));
        const qint64 elapsed = clock.elapsed();
        // The wait lasts at least its full 200 ms, and the upper bound of 5000 only allows for
        // slow machines.
        QVERIFY2(elapsed >= 200, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QVERIFY(timerRan);
        QVERIFY(postedRan);
    }

    void otherUnitsAreMillisecondsPerUnit() {
        QElapsedTimer clock;
        clock.start();
        // 30 units of 7 ms each make 210 ms.
        QVERIFY(PumpedDelay(*session_, 30, 7));
        QVERIFY(clock.elapsed() >= 210);
    }

    // Each of these would otherwise wait a minute or more.
    void pastDueTimesReturnAtOnce_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("unit");
        QTest::newRow("nothing") << 0 << 0;
        QTest::newRow("negative interval") << -100000 << 0;
        QTest::newRow("negative unit") << 100000 << -1;
        QTest::newRow("negative hours") << -1 << 3;
        // kMin hours clamps to the largest positive due time, and the wait still returns at once.
        QTest::newRow("far past") << std::numeric_limits<std::int32_t>::min() << 3;
    }
    void pastDueTimesReturnAtOnce() {
        QFETCH(int, interval);
        QFETCH(int, unit);
        QElapsedTimer clock;
        clock.start();
        // PumpedDelay returns true in each of these cases as well.
        QVERIFY(PumpedDelay(*session_, interval, unit));
        QVERIFY(clock.elapsed() < 5000);
    }

    // A handler that runs during the wait may wait again inside it; both waits end, inner first.
    void reentersFromItsOwnEvents() {
        QList<int> order;
        // The inner 100 ms wait starts at 50 ms and ends near 150 ms, before the outer 300 ms wait
        // ends, so order gets 1 before 2.
        QTimer::singleShot(50, this, [&] {
            PumpedDelay(*session_, 100);
            order.append(1);
        });
        QElapsedTimer clock;
        clock.start();
        PumpedDelay(*session_, 300);
        order.append(2);
        QCOMPARE(order, (QList<int>{1, 2}));
        QVERIFY(clock.elapsed() >= 300);
    }

    void closingTheSessionEndsTheWait() {
        QTimer::singleShot(50, this, [this] { session_->Close(); });
        QElapsedTimer clock;
        clock.start();
        // Closing at 50 ms ends the minute-long wait early, and PumpedDelay still returns true.
        QVERIFY(PumpedDelay(*session_, 1, 2));  // a minute
        QVERIFY(clock.elapsed() < 30000);
        clock.restart();
        // A wait asked for on an already closed session also returns at once.
        QVERIFY(PumpedDelay(*session_, 1, 3));  // an hour, asked for after the window has gone
        QVERIFY(clock.elapsed() < 5000);
    }

    void closingEndsNestedWaitsToo() {
        // At 50 ms a nested minute-long wait starts inside the outer one; the close at about 100
        // ms must end both.
        QTimer::singleShot(50, this, [this] {
            QTimer::singleShot(50, this, [this] { session_->Close(); });
            PumpedDelay(*session_, 1, 2);
        });
        QElapsedTimer clock;
        clock.start();
        PumpedDelay(*session_, 1, 2);
        QVERIFY(clock.elapsed() < 30000);
    }
};

QTEST_MAIN(PumpedDelayTest)
#include "pumped_delay_test.moc"
