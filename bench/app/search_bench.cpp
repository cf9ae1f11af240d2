// Times whole searches from the window, as a click starts them, against a loopback service: from
// the click to the caption "搜索(完)" with the button enabled again. Reports in one run what a row
// costs as the list grows: 8,000 rows against 2,000 as a time ratio (20 hits a page, as the
// service sends them), the heap and resident memory a row holds in the list, and over a
// 100,000-row run the longest the window thread went without handling an event and the longest a
// new row waited for the list to repaint.
// Runs on the offscreen platform unless another is asked for.
//
//   tovik_search_bench [--runs N] [--large ROWS]     (--large 0 skips the large run)
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/qt_window.h"
#include "app/toolkit.h"
#include "fake_service.h"
#include "http/http.h"
#include "test_window.h"
#include "url_recorder.h"

using namespace tovik;
using namespace tovik::testing;

namespace {

// Bytes the heap hands out now, over every arena and mapped block.
double HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::atof(line.c_str() + 6) * 1024.0;
        }
    }
    return 0;
}

// Nanoseconds the calling thread has spent runnable but waiting for a CPU, as the kernel counts
// them; 0 where it does not.
qint64 RunQueueWaitNs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    stat >> running >> waiting;
    return waiting;
}

// How the window kept up during a run of `expected` rows: the longest wait between two events
// the window thread handled, the longest a row added to the list waited for the list's next
// paint, and when each tenth of the rows was in the list.
class Responsiveness : public QObject {
  public:
    Responsiveness(std::function<int()> rows, int expected)
        : rows_(std::move(rows)), expected_(expected) {
        clock_.start();
    }

    // On each event handled; notes a row added since the last paint.
    void Tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 waited = RunQueueWaitNs();
        if (ticks_ > 0 && now - lastTick_ > longestTick_) {
            longestTick_ = now - lastTick_;
            longestTickWaited_ = waited - lastWaited_;
        }
        lastTick_ = now;
        lastWaited_ = waited;
        ++ticks_;
        const int rows = rows_();
        if (waitingSince_ < 0 && rows != rowsPainted_) {
            waitingSince_ = now;
        }
        while (tenths_.size() < 10 &&
               rows >= expected_ / 10 * static_cast<int>(tenths_.size() + 1)) {
            tenths_.push_back(now);
        }
    }
    double LongestTickMs() const { return static_cast<double>(longestTick_) / 1e6; }
    // Of that wait, how long the window thread waited for a CPU.
    double LongestTickWaitedMs() const { return static_cast<double>(longestTickWaited_) / 1e6; }
    double LongestWaitMs() const { return static_cast<double>(longestWait_) / 1e6; }
    int Paints() const { return paints_; }
    // Milliseconds a row took in each tenth of the run so far.
    std::vector<double> MsPerRowByTenth() const {
        std::vector<double> ms;
        for (std::size_t i = 0; i < tenths_.size(); ++i) {
            const qint64 start = i == 0 ? 0 : tenths_[i - 1];
            ms.push_back(static_cast<double>(tenths_[i] - start) / 1e6 / (expected_ / 10));
        }
        return ms;
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (waitingSince_ >= 0) {
                longestWait_ = std::max(longestWait_, clock_.nsecsElapsed() - waitingSince_);
                waitingSince_ = -1;
            }
            rowsPainted_ = rows_();
            ++paints_;
        }
        return false;
    }

  private:
    std::function<int()> rows_;
    int expected_;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0;
    qint64 longestTick_ = 0;
    qint64 lastWaited_ = 0;
    qint64 longestTickWaited_ = 0;
    int ticks_ = 0;
    int rowsPainted_ = 0;
    qint64 waitingSince_ = -1;
    qint64 longestWait_ = 0;
    int paints_ = 0;
    std::vector<qint64> tenths_;
};

// The application, timing how long the window thread works on each event it handles, in the
// thread's own CPU time: what a stall of ours would show, whatever else the machine runs.
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        const qint64 start = ThreadCpuNs();
        ++depth_;
        const bool result = QApplication::notify(receiver, event);
        if (--depth_ == 0) {
            longestNs_ = std::max(longestNs_, ThreadCpuNs() - start);
        }
        return result;
    }
    // The longest one event (with whatever it set off) kept the window thread busy since the
    // last call.
    double TakeLongestMs() {
        const double ms = static_cast<double>(longestNs_) / 1e6;
        longestNs_ = 0;
        return ms;
    }

  private:
    static qint64 ThreadCpuNs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    int depth_ = 0;
    qint64 longestNs_ = 0;
};

struct Run {
    int rows = 0;
    double seconds = 0;
    // KiB a row adds to the heap while it is in the list, and of those what clearing the list
    // gives back; and the resident growth a row brings.
    double heapPerRow = 0;
    double clearedPerRow = 0;
    double residentPerRow = 0;
};

class Bench {
  public:
    Bench() : window_(TestSettings(service_.Url())), native_(window_.Native()) {
        service_.SetScript([this](const ServiceRequest& request) {
            const std::vector<std::string>& replies = replies_[hitsPerPage_];
            const auto page = static_cast<std::size_t>(request.Page());
            return ServiceReply{.body = page >= 1 && page <= replies.size() ? replies[page - 1]
                                                                            : PageReply({})};
        });
        window_.Show();
        native_.编辑框_搜索内容->setText(QStringLiteral("sample"));
    }

    // One search of `rows` rows into a cleared list; `during` runs on the window thread about
    // every millisecond.
    Run Search(int rows, int hitsPerPage, const std::function<void()>& during = {}) {
        const int pages = rows / hitsPerPage;
        std::vector<std::string>& replies = replies_[hitsPerPage];
        while (static_cast<int>(replies.size()) < pages) {
            replies.push_back(ServiceShapedPage(static_cast<int>(replies.size()) + 1, hitsPerPage));
        }
        hitsPerPage_ = hitsPerPage;
        Clear();
        const double heapBefore = HeapInUse();
        const double residentBefore = ResidentBytes();

        native_.编辑框_搜索页数->setText(QString::number(pages));
        QPushButton* button = native_.按钮_搜索;
        const QString done = QStringLiteral("搜索(完)");
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (during) {
                during();
            }
            if (button->isEnabled() && button->text() == done) {
                loop.quit();
            }
        });
        QElapsedTimer clock;
        clock.start();
        button->click();
        poll.start(1);
        loop.exec();
        Run run{.rows = Rows(), .seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9};

        // The worker's page text and pattern go when its thread ends, just after the caption.
        window_.Session().FinishThreads(std::chrono::seconds(30));
        const double heapWithRows = HeapInUse();
        run.heapPerRow = (heapWithRows - heapBefore) / rows / 1024.0;
        run.residentPerRow = (ResidentBytes() - residentBefore) / rows / 1024.0;
        Clear();
        run.clearedPerRow = (heapWithRows - HeapInUse()) / rows / 1024.0;
        return run;
    }

    int Rows() { return RowCount(window_.超级列表框_资源); }

    QWidget* ListViewport() {
        return native_.findChild<QAbstractItemView*>(QStringLiteral("超级列表框_资源"))->viewport();
    }

  private:
    void Clear() {
        ClearRows(window_.超级列表框_资源);
        QApplication::processEvents();
        malloc_trim(0);
    }

    FakeService service_;
    UrlRecorder browser_;  // keeps the start-up page away from a real browser
    std::map<int, std::vector<std::string>> replies_;  // by hits a page, then by page
    int hitsPerPage_ = 20;
    MainWindow window_;
    NativeWindow& native_;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    int runs = 3;
    int large = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--large") == 0) {
            large = std::max(0, std::atoi(argv[i + 1]));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const HttpSetup http;
    int status = 0;
    {
        TimedApplication application(argc, argv);
        Bench bench;
        const auto check = [&](const Run& run, int rows) {
            if (run.rows != rows) {
                std::printf("  %d rows expected, %d in the list\n", rows, run.rows);
                status = 1;
            }
        };
        constexpr int kHitsPerPage = 20;
        constexpr int kSmall = 2000;
        constexpr int kBig = 8000;
        bench.Search(200, kHitsPerPage);  // warm-up: fonts, first connections, first allocations

        // Memory first, before larger runs have grown the view's own arrays. 200 hits a page:
        // the loopback service keeps a thread for each page it served, whose stack would count.
        const Run memory = bench.Search(kBig, 200);
        check(memory, kBig);
        std::printf(
            "memory: %d rows, %.2f KiB heap a row while in the list (%.2f KiB freed by "
            "clearing it), %.2f KiB resident\n",
            kBig, memory.heapPerRow, memory.clearedPerRow, memory.residentPerRow);

        // Rows: the same searches at two sizes, alternating, so a drifting machine load hits both.
        std::printf("rows: searches of %d and %d rows (%d hits a page), %d runs each\n", kSmall,
                    kBig, kHitsPerPage, runs);
        std::vector<double> small;
        std::vector<double> big;
        for (int i = 0; i < runs; ++i) {
            for (const int rows : {kSmall, kBig}) {
                const Run run = bench.Search(rows, kHitsPerPage);
                check(run, rows);
                (rows == kSmall ? small : big).push_back(run.seconds);
                std::printf("  %5d rows: %.3f s, %.3f ms a row\n", rows, run.seconds,
                            run.seconds * 1e3 / rows);
            }
        }
        const double smallMedian = Median(small);
        const double bigMedian = Median(big);
        std::printf("median: %d rows %.3f s (%.3f ms a row), %d rows %.3f s (%.3f ms a row)\n",
                    kSmall, smallMedian, smallMedian * 1e3 / kSmall, kBig, bigMedian,
                    bigMedian * 1e3 / kBig);
        std::printf("ratio %d/%d rows: %.2f (4.00 is a constant cost per row)\n", kBig, kSmall,
                    bigMedian / smallMedian);

        if (large > 0) {
            Responsiveness watch([&] { return bench.Rows(); }, large);
            bench.ListViewport()->installEventFilter(&watch);
            application.TakeLongestMs();
            const Run run = bench.Search(large, kHitsPerPage, [&] { watch.Tick(); });
            const double busiest = application.TakeLongestMs();
            bench.ListViewport()->removeEventFilter(&watch);
            check(run, large);
            std::printf(
                "large: %d rows in %.1f s, %.3f ms a row; %.2f KiB heap a row (%.2f KiB "
                "freed by clearing), %.2f KiB resident with the service's thread a page\n",
                run.rows, run.seconds, run.seconds * 1e3 / large, run.heapPerRow, run.clearedPerRow,
                run.residentPerRow);
            std::printf("  ms a row in each tenth of the run:");
            for (const double ms : watch.MsPerRowByTenth()) {
                std::printf(" %.3f", ms);
            }
            std::printf(
                "\n  longest the window thread worked on one event: %.1f ms of its CPU "
                "time\n",
                busiest);
            std::printf(
                "  longest gaps (wall clock): %.1f ms between events handled (%.1f ms of it "
                "waiting for a CPU), %.1f ms from a new row to the list's next paint (%d "
                "paints)\n",
                watch.LongestTickMs(), watch.LongestTickWaitedMs(), watch.LongestWaitMs(),
                watch.Paints());
        }
    }
    return status;
}
