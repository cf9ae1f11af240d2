// What a browser sees: the start page, which also searches (GET /?q=KEYWORD&page=N), and the
// style sheet and script it loads. No page holds inline script or style, so the replies can
// forbid both; every text taken from the index or the request is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/index.h"

namespace tovik::service {

// Text for HTML content and quoted attribute values: & < > " ' as references; bytes that are
// not UTF-8 and control characters other than tab and line feed as U+FFFD.
std::string EscapeHtml(std::string_view utf8);

// The page's own files, served as they are.
inline constexpr std::string_view kWebStyleSheetPath = "/web.css";
inline constexpr std::string_view kWebScriptPath = "/web.js";
std::string_view WebStyleSheet();
std::string_view WebScript();

// A search as the start page shows it: the keyword stays in the box, the hits are page `page`.
struct WebResults {
    std::string_view keyword;  // UTF-8, checked
    std::int64_t page = 1;
    const SearchPage* hits = nullptr;
};

// The start page: the index's figures (with `note`, HTML, under them) and how to use the tool,
// or, with `results`, one page of hits with links to the pages before and after it (and `stats`
// and `note` unused).
std::string StartPage(const IndexStats& stats, std::string_view listen,
                      const WebResults* results = nullptr, std::string_view note = {});

// A refused search: the reason and an empty search box.
std::string RefusedSearchPage(std::string_view why, std::string_view listen);

// A search the index could not answer just now: the keyword stays in the box for another try.
std::string UnavailablePage(std::string_view keyword, std::string_view listen);

}  // namespace tovik::service
