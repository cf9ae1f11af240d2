// Tests of the toolkit layer: the code page 936 crossing, the control operations on the window
// thread and from other threads, and the window session's closing and its threads.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/qt_window.h"
#include "app/toolkit.h"
#include "app/window_session.h"
#include "gate.h"
#include "wait_without_events.h"

using namespace tovik;
using tovik::testing::WaitWithoutEvents;
using namespace std::chrono_literals;

using tovik::testing::Gate;

class ToolkitTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<WindowSession> session_;
    std::unique_ptr<QWidget> window_;
    QLineEdit* box_ = nullptr;
    QPushButton* button_ = nullptr;
    QTreeWidget* list_ = nullptr;

    // The controls as the handlers reach them.
    EditBox box() { return EditBoxOf(*session_, box_); }
    Button button() { return ButtonOf(*session_, button_); }
    ListView list() { return ListViewOf(*session_, list_); }

  private slots:
    void init() {
        window_ = std::make_unique<QWidget>();
        box_ = new QLineEdit(window_.get());
        button_ = new QPushButton(window_.get());
        list_ = new QTreeWidget(window_.get());
        list_->setColumnCount(6);
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        session_ = std::make_unique<WindowSession>();
    }
    void cleanup() {
        session_->Close();
        QVERIFY(session_->FinishThreads(20s));
        session_.reset();
        window_.reset();
    }

    void textCrossesAsCodePage936() {
        QCOMPARE(ToQString("\xD6\xD0"), QStringLiteral("中"));
        QCOMPARE(FromQString(QStringLiteral("中")), Text("\xD6\xD0"));
        QCOMPARE(ToQString(""), QString());
        QCOMPARE(FromQString(QString()), Text());
        const QString mixed = QStringLiteral("ab 磁力链接 ^_^ 12");
        QCOMPARE(ToQString(FromQString(mixed)), mixed);
        QCOMPARE(FromQString(QStringLiteral("  ^_^ 已复制下载 ^_^")), Text(kCopiedSuffix));
        QCOMPARE(kCopiedSuffix.size(), 20U);
        // Outside code page 936 a character cannot be held; it arrives as "?", not as nothing.
        QCOMPARE(FromQString(QStringLiteral("a\U0001F600b")), Text("a?b"));
    }

    void operationsOnTheWindowThread() {
        QCOMPARE(GetEditText(box()), Text());
        SetEditText(box(), "\xC4\xE3\xBA\xC3 x");
        QCOMPARE(box_->text(), QStringLiteral("你好 x"));
        QCOMPARE(GetEditText(box()), Text("\xC4\xE3\xBA\xC3 x"));

        SetButtonCaption(button(), "\xCB\xD1\xCB\xF7(1)");
        QCOMPARE(button_->text(), QStringLiteral("搜索(1)"));
        SetDisabled(button(), true);
        QVERIFY(!button_->isEnabled());
        SetDisabled(button(), false);
        QVERIFY(button_->isEnabled());

        QCOMPARE(RowCount(list()), 0);
        QCOMPARE(SelectedRow(list()), -1);
        QCOMPARE(InsertRow(list(), "1"), 0);
        QCOMPARE(InsertRow(list(), "2"), 1);
        QCOMPARE(RowCount(list()), 2);
        QCOMPARE(GetCellText(list(), 1, 0), Text("2"));
        QCOMPARE(GetCellText(list(), 1, 3), Text());
        const Text longText(100000, 'm');
        SetCellText(list(), 1, 5, longText);
        QCOMPARE(GetCellText(list(), 1, 5), longText);
        SetCellText(list(), 1, 5, "");
        QCOMPARE(GetCellText(list(), 1, 5), Text());
        // Out of range: nothing written, nothing read, no crash.
        SetCellText(list(), 7, 1, "x");
        SetCellText(list(), 0, 9, "x");
        QCOMPARE(GetCellText(list(), -1, 0), Text());
        QCOMPARE(GetCellText(list(), 7, 0), Text());

        list_->setCurrentItem(list_->topLevelItem(1));
        QCOMPARE(SelectedRow(list()), 1);
        ClearRows(list());
        QCOMPARE(RowCount(list()), 0);
        QCOMPARE(SelectedRow(list()), -1);
        QCOMPARE(list_->columnCount(), 6);

        QVERIFY(SetClipboardText(*session_, "magnet:?xt=\xD6\xD0"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("magnet:?xt=中"));
        QVERIFY(SetClipboardText(*session_, ""));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void processEventsHandlesWhatIsWaiting() {
        bool ran = false;
        QMetaObject::invokeMethod(
            box_, [&] { ran = true; }, Qt::QueuedConnection);
        ProcessEvents();
        QVERIFY(ran);
    }

    // A worker's operations come back with their results, in its order, each carried out on the
    // window thread while the window thread keeps handling events.
    void operationsFromAWorkerThread() {
        QThread* windowThread = QThread::currentThread();
        std::vector<bool> onWindowThread;
        connect(box_, &QLineEdit::textChanged, this,
                [&] { onWindowThread.push_back(QThread::currentThread() == windowThread); });

        struct Seen {
            Text keyword, cell, clipboard;
            int first = -2, second = -2, count = -2, selected = -2;
            std::vector<Text> echoes;
        } seen;
        std::atomic<bool> done = false;
        QVERIFY(StartThread(*session_, [&] {
            for (const char* text : {"1", "2", "3", "4", "5"}) {
                SetEditText(box(), text);
                seen.echoes.push_back(GetEditText(box()));
            }
            SetButtonCaption(button(), "\xCB\xD1\xCB\xF7(\xCD\xEA)");
            SetDisabled(button(), true);
            ClearRows(list());
            seen.first = InsertRow(list(), "1");
            seen.second = InsertRow(list(), "2");
            SetCellText(list(), seen.second, 5, "magnet:?xt=urn:btih:ABC");
            seen.cell = GetCellText(list(), seen.second, 5);
            seen.count = RowCount(list());
            seen.selected = SelectedRow(list());
            SetClipboardText(*session_, seen.cell);
            ProcessEvents();  // nothing of ours is queued to a worker: returns at once
            done = true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(session_->FinishThreads(20s));

        QCOMPARE(seen.echoes, (std::vector<Text>{"1", "2", "3", "4", "5"}));
        QCOMPARE(onWindowThread, std::vector<bool>(5, true));
        QCOMPARE(button_->text(), QStringLiteral("搜索(完)"));
        QVERIFY(!button_->isEnabled());
        QCOMPARE(seen.first, 0);
        QCOMPARE(seen.second, 1);
        QCOMPARE(seen.cell, Text("magnet:?xt=urn:btih:ABC"));
        QCOMPARE(seen.count, 2);
        QCOMPARE(seen.selected, -1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("magnet:?xt=urn:btih:ABC"));
    }

    // Two workers writing rows at once: each of their operations is whole, so every row holds
    // what one worker wrote into the index its own InsertRow returned.
    void workersNeverOverlap() {
        constexpr int kRows = 150;
        std::atomic<int> finished = 0;
        std::atomic<bool> allConsistent = true;
        for (const char* tag : {"A", "B"}) {
            QVERIFY(StartThread(*session_, [&, tag = Text(tag)] {
                for (int i = 0; i < kRows; ++i) {
                    const int row = InsertRow(list(), tag);
                    const Text value = tag + std::to_string(i);
                    SetCellText(list(), row, 1, value);
                    if (GetCellText(list(), row, 1) != value ||
                        GetCellText(list(), row, 0) != tag) {
                        allConsistent = false;
                    }
                }
                ++finished;
            }));
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished == 2, 60000);
        QVERIFY(session_->FinishThreads(20s));
        QVERIFY(allConsistent);
        QCOMPARE(list_->topLevelItemCount(), 2 * kRows);
    }

    // Closing while a worker waits for the window thread releases it with the empty result,
    // without the window thread ever carrying out the operation.
    void closingReleasesAWaitingWorker() {
        std::atomic<bool> returned = false;
        Text text = "unset";
        int row = -2;
        QVERIFY(StartThread(*session_, [&] {
            text = GetEditText(box());
            row = InsertRow(list(), "late");
            returned = true;
        }));
        box_->setText(QStringLiteral("never read"));
        QVERIFY(WaitWithoutEvents([this] { return session_->WaitingCallers() == 1; }));
        QVERIFY(!returned);
        session_->Close();
        QVERIFY(
            session_->FinishThreads(20s));  // no events handled: the worker did not need the window
        QVERIFY(returned);
        QCOMPARE(text, Text());
        QCOMPARE(row, -1);
        QCoreApplication::processEvents();  // the queued read, if Qt still delivers it, is inert
        QCOMPARE(list_->topLevelItemCount(), 0);
        QCOMPARE(session_->WaitingCallers(), 0);
    }

    // A worker that calls after the window has gone gets every empty result at once.
    void callsAfterClosingReturnAtOnce() {
        Gate gate;
        struct Seen {
            Text text = "unset", cell = "unset";
            int row = -2, count = -2, selected = -2;
            bool clipboard = true;
        } seen;
        QVERIFY(StartThread(*session_, [&] {
            if (!gate.Wait()) {
                return;
            }
            seen.text = GetEditText(box());
            SetEditText(box(), "x");
            seen.row = InsertRow(list(), "x");
            seen.count = RowCount(list());
            seen.selected = SelectedRow(list());
            seen.cell = GetCellText(list(), 0, 0);
            seen.clipboard = SetClipboardText(*session_, "x");
            OpenAddress(*session_, "http://127.0.0.1:9/");
        }));
        session_->Close();
        QVERIFY(session_->Closed());
        gate.Open();
        QVERIFY(session_->FinishThreads(20s));
        QCOMPARE(seen.text, Text());
        QCOMPARE(seen.cell, Text());
        QCOMPARE(seen.row, -1);
        QCOMPARE(seen.count, 0);
        QCOMPARE(seen.selected, -1);
        QVERIFY(!seen.clipboard);
        QCOMPARE(box_->text(), QString());
        QVERIFY(
            !StartThread(*session_, [] {}));  // and nothing new starts for a window that is gone
    }

    void finishThreadsGivesUpAfterItsLimit() {
        Gate gate;
        QVERIFY(StartThread(*session_, [&] { gate.Wait(); }));
        QVERIFY(!session_->FinishThreads(50ms));
        gate.Open();
        QVERIFY(session_->FinishThreads(20s));
    }
};

QTEST_MAIN(ToolkitTest)
#include "toolkit_test.moc"
