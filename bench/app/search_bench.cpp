// Times whole searches from the window, as a click starts them, against a loopback service of
// 20-hit pages: from the click to the caption "搜索(完)" with the button enabled again. Reports in
// one run what a row costs as the list grows: 8,000 rows against 2,000 as a time ratio, the heap a
// row holds in the list, and over a 100,000-row run the longest the window thread went without
// handling an event and the list without repainting.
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

constexpr int kHitsPerPage = 20;

// Hits shaped like the service's: escaped Chinese titles, 40-hex-digit links with a name.
std::string Reply(int page) {
    std::vector<Hit> hits;
    for (int i = 1; i <= kHitsPerPage; ++i) {
        const std::string n = std::to_string(page) + "-" + std::to_string(i);
        std::string hash = "0123456789ABCDEF0123456789ABCDEF0123" + std::to_string(1000 + i);
        hits.push_back({"2024-03-15", std::to_string(i * 3),
                        "magnet:?xt=urn:btih:" + hash + "&dn=item" + n, "1.4 GB",
                        R"(\u7535\u5f71 \u6d4b\u8bd5 Sample Title )" + n + R"( \u9ad8\u6e05)"});
    }
    return PageReply(hits);
}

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

// The longest wait between two events of one kind, counted from the first.
class Gaps {
  public:
    void Note() {
        const qint64 now = clock_.nsecsElapsed();
        if (count_ > 0) {
            longest_ = std::max(longest_, now - last_);
        }
        last_ = now;
        ++count_;
    }
    void Start() {
        clock_.start();
        count_ = 0;
        longest_ = 0;
    }
    double LongestMs() const { return static_cast<double>(longest_) / 1e6; }
    int Count() const { return count_; }

  private:
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    int count_ = 0;
};

// Paints of a widget, noted as they arrive.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(Gaps& gaps) : gaps_(gaps) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            gaps_.Note();
        }
        return false;
    }

  private:
    Gaps& gaps_;
};

struct Run {
    int rows = 0;
    double seconds = 0;
};

class Bench {
  public:
    Bench() : window_(TestSettings(service_.Url())), native_(window_.Native()) {
        service_.SetScript([this](const ServiceRequest& request) {
            const int page = request.Page();
            return ServiceReply{.body = page >= 1 && page <= static_cast<int>(replies_.size())
                                            ? replies_[static_cast<std::size_t>(page - 1)]
                                            : PageReply({})};
        });
        window_.Show();
        native_.编辑框_搜索内容->setText(QStringLiteral("sample"));
    }

    void Prepare(int pages) {
        while (static_cast<int>(replies_.size()) < pages) {
            replies_.push_back(Reply(static_cast<int>(replies_.size()) + 1));
        }
    }

    // One search of `rows` rows; `during` runs on the window thread every millisecond or so.
    Run Search(int rows, const std::function<void()>& during = {}) {
        const int pages = rows / kHitsPerPage;
        Prepare(pages);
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
        return {RowCount(window_.超级列表框_资源), static_cast<double>(clock.nsecsElapsed()) / 1e9};
    }

    void Clear() {
        ClearRows(window_.超级列表框_资源);
        QApplication::processEvents();
    }

    QWidget* ListViewport() {
        return native_.findChild<QAbstractItemView*>(QStringLiteral("超级列表框_资源"))->viewport();
    }

  private:
    FakeService service_;
    UrlRecorder browser_;  // keeps the start-up page away from a real browser
    std::vector<std::string> replies_;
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
        QApplication application(argc, argv);
        Bench bench;
        bench.Search(200);  // warm-up: fonts, first connections, first allocations

        // Rows: the same searches at two sizes, alternating, so a drifting machine load hits both.
        constexpr int kSmall = 2000;
        constexpr int kBig = 8000;
        std::printf("rows: searches of %d and %d rows (%d hits a page), %d runs each\n", kSmall,
                    kBig, kHitsPerPage, runs);
        std::vector<double> small;
        std::vector<double> big;
        double heapPerRow = 0;
        double residentPerRow = 0;
        for (int run = 0; run < runs; ++run) {
            for (const int rows : {kSmall, kBig}) {
                bench.Clear();
                malloc_trim(0);
                const double heapBefore = HeapInUse();
                const double residentBefore = ResidentBytes();
                const Run result = bench.Search(rows);
                if (result.rows != rows) {
                    std::printf("  %d rows expected, %d in the list\n", rows, result.rows);
                    status = 1;
                }
                (rows == kSmall ? small : big).push_back(result.seconds);
                std::printf("  %5d rows: %.3f s, %.3f ms a row\n", rows, result.seconds,
                            result.seconds * 1e3 / rows);
                if (rows == kBig) {
                    // Measured with the rows still in the list; the worker's page text is gone.
                    heapPerRow = (HeapInUse() - heapBefore) / rows / 1024.0;
                    residentPerRow = (ResidentBytes() - residentBefore) / rows / 1024.0;
                }
            }
        }
        const double smallMedian = Median(small);
        const double bigMedian = Median(big);
        std::printf("median: %d rows %.3f s (%.3f ms a row), %d rows %.3f s (%.3f ms a row)\n",
                    kSmall, smallMedian, smallMedian * 1e3 / kSmall, kBig, bigMedian,
                    bigMedian * 1e3 / kBig);
        std::printf("ratio %d/%d rows: %.2f (4.00 is a constant cost per row)\n", kBig, kSmall,
                    bigMedian / smallMedian);
        std::printf("memory: %.2f KiB heap a row held by the list (%.2f KiB resident)\n",
                    heapPerRow, residentPerRow);

        if (large > 0) {
            bench.Clear();
            malloc_trim(0);
            const double heapBefore = HeapInUse();
            Gaps events;
            Gaps paints;
            PaintWatch watch(paints);
            bench.ListViewport()->installEventFilter(&watch);
            events.Start();
            paints.Start();
            const Run result = bench.Search(large, [&] { events.Note(); });
            bench.ListViewport()->removeEventFilter(&watch);
            if (result.rows != large) {
                std::printf("  %d rows expected, %d in the list\n", large, result.rows);
                status = 1;
            }
            std::printf("large: %d rows in %.1f s, %.3f ms a row, %.2f KiB heap a row\n",
                        result.rows, result.seconds, result.seconds * 1e3 / large,
                        (HeapInUse() - heapBefore) / large / 1024.0);
            std::printf(
                "  longest gap: %.1f ms between events handled (%d), %.1f ms between "
                "list paints (%d)\n",
                events.LongestMs(), events.Count(), paints.LongestMs(), paints.Count());
        }
    }
    return status;
}
