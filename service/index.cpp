// The search above the store: the query from the keyword, rankings cached per keyword and data
// version, and the page cut out of a ranking.
#include "service/index.h"

#include <istream>
#include <sstream>

#include "service/utf8.h"

namespace tovik::service {

namespace {

// Blanks include the ideographic space, which folding turns into a plain one.
bool IsBlank(std::string_view text) {
    return FoldText(text).find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void ImportReport::Reject(std::string why) {
    ++rejected;
    if (errors.size() < kMaxErrors) {
        errors.push_back(std::move(why));
    }
}

Index::Index(const std::string& address, const std::vector<std::string>& replicas)
    : store_(IsPostgresAddress(address) ? OpenPostgresStore(address, replicas)
                                        : OpenSqliteStore(address)) {}

Index::~Index() = default;

ImportReport Index::Import(std::string_view catalogText) {
    std::istringstream in{std::string(catalogText)};
    return Import(in);
}

ImportReport Index::Import(std::istream& catalog) {
    std::string line;
    std::int64_t number = 0;
    return ImportEntries([&](Entry& entry, ImportReport& report) {
        bool titleCut = false;
        bool tooLong = false;
        while (ReadCatalogLine(catalog, line, &titleCut, &tooLong)) {
            ++number;
            if (number == 1 && line.starts_with("\xEF\xBB\xBF")) {
                line.erase(0, 3);
            }
            if (line.empty() || line == "\r" || line.starts_with('#')) {
                continue;
            }
            const std::string where = "line " + std::to_string(number) + ": ";
            if (tooLong) {
                report.Reject(where + "longer than any entry can be");
                continue;
            }
            std::string why;
            bool cut = false;
            auto parsed = ParseCatalogLine(line, &why, &cut);
            if (!parsed) {
                report.Reject(where + why);
                continue;
            }
            report.cut += (cut || titleCut) ? 1 : 0;
            entry = std::move(*parsed);
            return true;
        }
        return false;
    });
}

ImportReport Index::ImportEntries(const EntrySource& next) {
    auto report = store_->Import(next);
    cache_.Clear();
    return report;
}

IndexStats Index::Stats() const {
    return store_->Stats();
}

std::shared_ptr<Ranking> Index::ReadOn(StoreReader& reader, const Query& query, const Ranking* from,
                                       std::int64_t limit) {
    auto ranking = std::make_shared<Ranking>(from ? *from : Ranking());
    if (!ranking->wider) {
        if (!reader.Matches(query, false, ranking->lastKey, limit, ranking->ids)) {
            return ranking;
        }
        if (!query.HasWiderPass()) {
            ranking->complete = true;
            return ranking;
        }
        ranking->wider = true;
        ranking->lastKey = -1;
    }
    ranking->complete = reader.Matches(query, true, ranking->lastKey, limit, ranking->ids);
    return ranking;
}

SearchPage Index::Search(std::string_view keyword, std::int64_t page) {
    // Pages far past any catalog are empty without asking the database.
    if (page < 1 || page > (std::int64_t{1} << 40)) {
        return {};
    }
    try {
        return SearchOnce(keyword, page);
    } catch (const IndexUnavailable&) {
        // A connection left idle through an outage fails at its first use; the pool has
        // dropped it, so a second try reaches the database if it is back.
        return SearchOnce(keyword, page);
    }
}

SearchPage Index::SearchOnce(std::string_view keyword, std::int64_t page) {
    SearchPage result;
    const auto reader = store_->Reader();
    if (IsBlank(keyword)) {
        result.hits = reader->Newest(page);
        if (static_cast<int>(result.hits.size()) > kPageSize) {
            result.hits.pop_back();
            result.more = true;
        }
        return result;
    }
    const auto query = QueryOf(keyword);
    if (!query) {
        return result;
    }
    const std::int64_t offset = (page - 1) * kPageSize;
    // The version in the key keeps rankings apart that other processes' imports made stale.
    const auto key = query->key + '\n' + std::to_string(reader->Version());
    const auto ranking =
        cache_.Get(key, offset + kPageSize + 1, [&](const Ranking* from, std::int64_t limit) {
            return ReadOn(*reader, *query, from, limit);
        });
    const auto total = static_cast<std::int64_t>(ranking->ids.size());
    if (offset < total) {
        const auto first = ranking->ids.begin() + offset;
        result.hits = reader->Rows(std::vector<std::int64_t>(
            first, first + std::min<std::int64_t>(kPageSize, total - offset)));
    }
    result.more = total > offset + kPageSize;
    return result;
}

}  // namespace tovik::service
