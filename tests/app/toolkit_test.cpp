// Tests of the toolkit layer: the code page 936 crossing, the control operations on the window
// thread and from other threads, and the window session's closing and its threads.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/main_window.h"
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
    ResultList* list_ = nullptr;

    // The controls as the handlers reach them.
    EditBox box() { return EditBoxOf(*session_, box_); }
    Button button() { return ButtonOf(*session_, button_); }
    ListView list() { return ListViewOf(*session_, list_); }

  private slots:
    void init() {
        window_ = std::make_unique<QWidget>();
        box_ = new QLineEdit(window_.get());
        button_ = new QPushButton(window_.get());
        list_ = new ResultList(QStringList(6, QString()), window_.get());
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        session_ = std::make_unique<WindowSession>(MakeWaker);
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

        list_->setCurrentIndex(list_->model()->index(1, 0));
        QCOMPARE(SelectedRow(list()), 1);
        ClearRows(list());
        QCOMPARE(RowCount(list()), 0);
        QCOMPARE(SelectedRow(list()), -1);
        QCOMPARE(list_->model()->columnCount(), 6);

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
        QCOMPARE(RowCount(list()), 2 * kRows);
        QTRY_COMPARE(list_->model()->rowCount(), 2 * kRows);
    }

    // Rewriting one cell of a row leaves the row's other cells, and other rows, as they were.
    void rewritingACellKeepsTheOthers_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("first emptied") << 0 << QByteArray() << QByteArray();
        QTest::newRow("middle made longer") << 3 << QByteArray(300, 'd') << QByteArray(300, 'd');
        QTest::newRow("middle made shorter") << 2 << QByteArray("c") << QByteArray("c");
        QTest::newRow("last emptied") << 5 << QByteArray() << QByteArray();
        QTest::newRow("a zero byte ends the text")
            << 4 << QByteArray("e\0tail", 6) << QByteArray("e");
    }
    void rewritingACellKeepsTheOthers() {
        QFETCH(int, column);
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, read);
        const Text cells[] = {"7",  "title \xD6\xD0",        "1.4 GB", "2024-05-17",
                              "12", "magnet:?xt=urn:btih:AB"};
        SetCellText(list(), InsertRow(list(), "0"), 1, "before");
        const int row = InsertRow(list(), cells[0]);
        for (int c = 1; c < 6; ++c) {
            SetCellText(list(), row, c, cells[c]);
        }
        SetCellText(list(), row, column, written.toStdString());
        for (int c = 0; c < 6; ++c) {
            const Text expected = c == column ? read.toStdString() : cells[c];
            QCOMPARE(GetCellText(list(), row, c), expected);
            QCOMPARE(list_->model()->index(row, c).data().toString(), ToQString(expected));
        }
        QCOMPARE(GetCellText(list(), 0, 0), Text("0"));
        QCOMPARE(GetCellText(list(), 0, 1), Text("before"));
        QCOMPARE(GetCellText(list(), 0, 2), Text());
    }

    // Rows a worker adds are there at once for its next operations and reach the view soon
    // after, in order and whole; a cell rewritten in a row the view shows is announced to it.
    void rowsFromAWorkerReachTheView() {
        constexpr int kRows = 40;
        std::atomic<bool> done = false;
        bool seenAtOnce = true;  // written by the worker, read after it has ended
        QVERIFY(StartThread(*session_, [&] {
            for (int i = 0; i < kRows; ++i) {
                const Text link = "link" + std::to_string(i);
                const int row = InsertRow(list(), std::to_string(i + 1));
                SetCellText(list(), row, 5, link);
                seenAtOnce = seenAtOnce && row == i && RowCount(list()) == i + 1 &&
                             GetCellText(list(), row, 5) == link;
            }
            done = true;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(session_->FinishThreads(20s));
        QVERIFY(seenAtOnce);
        QTRY_COMPARE(list_->model()->rowCount(), kRows);
        for (int i = 0; i < kRows; ++i) {
            QCOMPARE(list_->model()->index(i, 0).data().toString(), QString::number(i + 1));
            QCOMPARE(list_->model()->index(i, 5).data().toString(),
                     QStringLiteral("link%1").arg(i));
        }

        QSignalSpy changed(list_->model(), &QAbstractItemModel::dataChanged);
        SetCellText(list(), 3, 5, "new");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex(), list_->model()->index(3, 5));
        QCOMPARE(list_->model()->index(3, 5).data().toString(), QStringLiteral("new"));
    }

    // Batched rows wait for their frame; a row shown at once brings every row before it along;
    // clearing drops the rows still waiting.
    void batchedRowsAndRowsShownAtOnce() {
        QCOMPARE(list_->AppendRow("1", true), 0);
        QCOMPARE(list_->AppendRow("2", true), 1);
        QCOMPARE(RowCount(list()), 2);
        QCOMPARE(list_->model()->rowCount(), 0);  // no event handled yet, so no frame either
        QCOMPARE(InsertRow(list(), "3"), 2);
        QCOMPARE(list_->model()->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(list_->model()->index(row, 0).data().toString(), QString::number(row + 1));
        }
        QCOMPARE(list_->AppendRow("4", true), 3);
        QTRY_COMPARE(list_->model()->rowCount(), 4);

        QCOMPARE(list_->AppendRow("5", true), 4);
        ClearRows(list());
        QCOMPARE(list_->PendingRows(), 0);
        QCOMPARE(list_->AppendRow("6", true), 0);
        QTRY_COMPARE(list_->model()->rowCount(), 1);
        QCOMPARE(list_->model()->index(0, 0).data().toString(), QStringLiteral("6"));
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
        QCOMPARE(list_->Rows(), 0);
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
