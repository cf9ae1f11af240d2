// Times whole searches from the Win32 window, as a click starts them, against a loopback service
// of 50 pages x 20 hits: from the click to the caption "搜索(完)" with the button enabled again.
// Run under Wine with a display (Xvfb will do), by hand:
//
//   tovik_search_bench [--runs N] [--pages N]
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/search_protocol.h"
#include "app/toolkit.h"
#include "app/win32_window.h"
#include "fake_service.h"
#include "http/http.h"
#include "regex/regex_object.h"

using namespace tovik;
using namespace tovik::testing;

namespace {

// Every page the fake service serves holds this many hits, so a search should fill the list with
// pages × 20 rows; the default 50 pages give 1,000 rows.
constexpr int kHitsPerPage = 20;

// A run counts as ended only when both hold: the button is enabled again and its caption is
// exactly "搜索(完)". The caption alone is not enough.
bool Done(NativeWindow& native) {
    wchar_t caption[32] = {};
    GetWindowTextW(native.按钮_搜索, caption, 32);
    return IsWindowEnabled(native.按钮_搜索) && std::wcscmp(caption, L"搜索(完)") == 0;
}

}  // namespace

// Options are read in pairs, so a last option with no value is ignored, as are unknown ones. A
// value that atoi reads as below 1, such as "0" or "abc", becomes 1.
int main(int argc, char* argv[]) {
    int runs = 5;
    int pages = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--pages") == 0) {
            pages = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    // Declared before the inner block, so it outlives the service and the window, which are
    // destroyed at that block's end.
    const HttpSetup http;
    int status = 0;
    {
        FakeService service;
        std::vector<std::string> replies;
        for (int page = 1; page <= pages; ++page) {
            replies.push_back(ServiceShapedPage(page, kHitsPerPage));
        }
        // Any page outside 1..pages is answered with PageReply({}) instead of indexing out of
        // range; for example, page 51 of 50.
        service.SetScript([&replies](const ServiceRequest& request) {
            const auto page = static_cast<std::size_t>(request.Page());
            return ServiceReply{.body = page >= 1 && page <= replies.size() ? replies[page - 1]
                                                                            : PageReply({})};
        });
        WindowSettings settings = DefaultWindowSettings();
        settings.serviceAddress = service.Url();
        settings.startupAddress = "";  // no browser
        MainWindow window(settings);
        window.Show();
        NativeWindow& native = window.Native();
        SetWindowTextW(native.编辑框_搜索内容, L"sample");
        // The window asks for the same number of pages the service was given, so every run should
        // end at pages × 20 rows.
        SetWindowTextW(native.编辑框_搜索页数, std::to_wstring(pages).c_str());

        // The same pages without the window: what the requests, the decoding and the pattern cost.
        {
            // The total covers the requests, the decoding and the pattern; requestSeconds adds up
            // only the HTTP part, so the difference between the two is the parsing cost.
            const auto start = std::chrono::steady_clock::now();
            double requestSeconds = 0;
            RegexObject regex;
            int hits = 0;
            for (int page = 1; page <= pages; ++page) {
                const auto before = std::chrono::steady_clock::now();
                const Bytes reply = HttpRequest(
                    service.Url(),
                    {.method = kMethodPost, .bodyText = SearchFormBody("sample", page)});
                requestSeconds +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - before)
                        .count();
                regex.Create(Text(kHitPattern), UnescapeUnicode(BytesToText(reply)));
                // Matches are numbered from 1. Every cell group of each match is read, so the cost
                // of reading out the groups is counted too.
                for (int j = 1; j <= regex.MatchCount(); ++j, ++hits) {
                    for (const HitCell cell : kHitCells) {
                        regex.SubmatchText(j, cell.group);
                    }
                }
            }
            const double total =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("without the window: %d hits in %.3f s (requests %.3f s)\n", hits, total,
                        requestSeconds);
        }

        // What one operation handed over from a worker costs, the window thread pumping.
        {
            constexpr int kCalls = 2000;
            // Atomic, so the pumping loop below sees the worker's last store and stops once all
            // calls have returned.
            std::atomic<bool> finished{false};
            const auto start = std::chrono::steady_clock::now();
            std::thread worker([&] {
                for (int i = 0; i < kCalls; ++i) {
                    RowCount(window.超级列表框_资源);
                }
                finished = true;
            });
            while (!finished) {
                // Waits at most 1 ms for window input before pumping. The worker's calls are
                // served while the window thread pumps, and the loop ends once the worker has set
                // finished. Example: 2,000 calls in 0.5 s report 0.25 ms an operation.
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
                ProcessEvents();
            }
            worker.join();
            const double total =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("hand-over: %.3f ms an operation\n", total * 1e3 / kCalls);
        }

        // The list's own work: the rows of a search written on the window thread itself.
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < pages * kHitsPerPage; ++i) {
                // InsertRow returns the index of the new row, and each hit column of that row is
                // then filled, as a search would fill it.
                const int row = InsertRow(window.超级列表框_资源, NumberToText(i + 1));
                for (const HitCell cell : kHitCells) {
                    SetCellText(window.超级列表框_资源, row, cell.column, "cell text of a row");
                }
            }
            const double total =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("list on the window thread: %.3f ms a row\n",
                        total * 1e3 / (pages * kHitsPerPage));
            // Emptied so that the timed searches below start from an empty list.
            ClearRows(window.超级列表框_资源);
        }

        std::printf("search: %d pages x %d hits, %d runs\n", pages, kHitsPerPage, runs);
        std::vector<double> seconds;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            SendMessageW(native.按钮_搜索, BM_CLICK, 0, 0);
            // Until the run has ended and the list shows its every row, which handed-over rows
            // reach with the frame's repaint.
            while (!Done(native) || ListView_GetItemCount(native.超级列表框_资源) !=
                                        RowCount(window.超级列表框_资源)) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
                ProcessEvents();
            }
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int rows = ListView_GetItemCount(native.超级列表框_资源);
            std::printf("run %d: %d rows in %.3f s, %.3f ms a row\n", run + 1, rows, elapsed,
                        elapsed * 1e3 / rows);
            // Any run whose row count differs from pages × 20 makes the program exit with status
            // 1, but the remaining runs still go on.
            if (rows != pages * kHitsPerPage) {
                status = 1;
            }
            seconds.push_back(elapsed);
        }
        std::sort(seconds.begin(), seconds.end());
        // The middle element of the sorted times; with an even count it is the upper one, for
        // example index 2 of 4 runs.
        std::printf("median: %.3f s from click to \"搜索(完)\"\n", seconds[seconds.size() / 2]);
        // The window is closed while the window and the service still exist, before the block's
        // end destroys them.
        SendMessageW(native.hwnd, WM_CLOSE, 0, 0);
    }
    return status;
}
