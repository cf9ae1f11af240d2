// Starting a search and the search itself: the worker thread that posts one request per result
// page, pulls every hit out of the decoded reply and appends a row for each to the result list.
#include <string_view>

#include "app/main_window.h"
#include "app/search_protocol.h"
#include "app/toolkit.h"
#include "http/http.h"
#include "regex/regex_object.h"

namespace tovik {
namespace {

// Captions in code page 936: 搜索, 搜索(n), 搜索(完).
constexpr std::string_view kCaptionSearch = "\xCB\xD1\xCB\xF7";
constexpr std::string_view kCaptionDone = "\xCB\xD1\xCB\xF7(\xCD\xEA)";

}  // namespace

void MainWindow::StartSearch() {
    // Nothing here looks at a run already in progress: a second one runs beside it.
    SetButtonCaption(按钮_搜索, Text(kCaptionSearch));
    SetDisabled(按钮_搜索, true);
    ClearRows(超级列表框_资源);
    StartThread(session_, [this] { SearchWorker(); });
}

void MainWindow::SearchWorker() {
    RegexObject regex;
    const Text pattern(kHitPattern);
    const std::stop_token stop = session_.StopToken();

    const int pages = TextToInt(GetEditText(编辑框_搜索页数));
    Text page;
    for (int n = 1; n <= pages; ++n) {
        // Once the window has gone every later page would come back empty at once; a large
        // page count must not keep the closing program waiting for that.
        if (stop.stop_requested()) {
            break;
        }
        const Text keyword = GetEditText(编辑框_搜索内容);  // may change between pages
        const Bytes reply =
            HttpRequest(settings_.serviceAddress, {.method = kMethodPost,
                                                   .bodyText = SearchFormBody(keyword, n),
                                                   .stop = stop,
                                                   .timeouts = settings_.timeouts});
        page = UnescapeUnicode(BytesToText(reply));
        regex.Create(pattern, page);
        if (regex.MatchCount() <= 0) {
            continue;
        }
        SetButtonCaption(按钮_搜索, Text(kCaptionSearch) + "(" + NumberToText(n) + ")");
        const int hits = regex.MatchCount();
        for (int j = 1; j <= hits; ++j) {
            // Count, insert and fill are separate steps: a run beside this one may get between
            // them, and then both number a row alike or write into each other's rows.
            const Text id = NumberToText(RowCount(超级列表框_资源) + 1.0);
            const int row = InsertRow(超级列表框_资源, id);
            for (const HitCell cell : kHitCells) {
                SetCellText(超级列表框_资源, row, cell.column, regex.SubmatchText(j, cell.group));
            }
            ProcessEvents();
        }
    }
    SetButtonCaption(按钮_搜索, Text(kCaptionDone));
    SetDisabled(按钮_搜索, false);
}

}  // namespace tovik
