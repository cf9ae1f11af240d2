// The request body the search service reads.
#include "app/search_protocol.h"

namespace tovik {

Text SearchFormBody(const Text& keyword, int page) {
    return "target=" + UrlEncode(keyword, true, true) + "&currentPage=" + NumberToText(page);
}

}  // namespace tovik
