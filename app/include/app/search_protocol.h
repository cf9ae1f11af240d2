// What the tool and the search service agree on: the form body of a page request, the pattern
// that pulls each hit out of a decoded reply, and which capture group fills which column of the
// result list. The service's tests read their replies back through the same definitions.
#pragma once

#include <string_view>

#include "text/text.h"

namespace tovik {

// One hit as the service writes it: the members date, files, magnet, size and title, in this
// order, on one line. "." stops at a line feed, so a hit split over lines is not found.
inline constexpr std::string_view kHitPattern =
    R"re({"date": "(.*?)", "files": "(\d+)", "magnet": "(.*?)", "size": "(.*?)", "title": "(.*?)"})re";
static_assert(kHitPattern.size() == 89);

// Capture groups of the hit pattern, numbered from 1.
enum HitGroup : int { kGroupDate = 1, kGroupFiles, kGroupMagnet, kGroupSize, kGroupTitle };

// Columns of the result list, counted from 0: the row number, then the hit's fields.
enum ResultColumn : int {
    kColumnId = 0,
    kColumnTitle,
    kColumnSize,
    kColumnDate,
    kColumnFiles,
    kColumnLink,
};

// Where each group of a hit goes in its row, in the order the cells are written.
struct HitCell {
    ResultColumn column;
    HitGroup group;
};
inline constexpr HitCell kHitCells[] = {{kColumnTitle, kGroupTitle},
                                        {kColumnSize, kGroupSize},
                                        {kColumnDate, kGroupDate},
                                        {kColumnFiles, kGroupFiles},
                                        {kColumnLink, kGroupMagnet}};

// "target=" + the keyword's UTF-8 bytes percent-encoded + "&currentPage=" + the page number.
Text SearchFormBody(const Text& keyword, int page);

}  // namespace tovik
