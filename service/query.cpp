/*
 * Turns a keyword into a Query and a title into the tokens of its marks column. QueryOf splits the
 * keyword at blanks into parts, each giving one phrase of its word tokens. Only when no part
 * yields a token does it use each part's marks and their distinct pairs instead. It then builds
 * the cache key from the mode and every term. MarkPairs serves both that fallback and
 * MarksColumnTokens, so a query and a title pair their marks alike.
 */
#include "service/query.h"

#include <algorithm>

#include "service/utf8.h"

namespace tovik::service {

namespace {

// Separator in a list of marks: MarkPairs never joins a pair across it.
constexpr std::string_view kGap = "\xC2\xA7";

}  // namespace

bool Query::HasWiderPass() const {
    return std::any_of(phrases.begin(), phrases.end(), [](const Phrase& phrase) {
        return std::any_of(phrase.begin(), phrase.end(),
                           [](const QueryTerm& term) { return term.beginning; });
    });
}

std::vector<std::string> MarkPairs(const std::vector<std::string>& marks) {
    std::vector<std::string> pairs;
    // Written as i + 1 < size, so an empty list runs no step. Marks a b a b give the pairs ab, ba,
    // in first-seen order.
    for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
        if (marks[i] != kGap && marks[i + 1] != kGap) {
            auto pair = marks[i] + marks[i + 1];
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) {
                pairs.push_back(std::move(pair));
            }
        }
    }
    return pairs;
}

std::vector<std::string> MarksColumnTokens(std::string_view title) {
    auto tokens = MarkTokens(title);
    auto pairs = MarkPairs(tokens);
    if (!pairs.empty()) {
        tokens.emplace_back(kGap);
        for (auto& pair : pairs) {
            tokens.push_back(std::move(pair));
        }
    }
    return tokens;
}

std::optional<Query> QueryOf(std::string_view keyword) {
    // Starts with one empty part. A blank opens a new part only after a non-empty one, so runs of
    // blanks make no empty parts between words.
    std::vector<std::string> parts{std::string()};
    std::size_t pos = 0;
    while (pos < keyword.size()) {
        const std::size_t start = pos;
        const auto cp = NextCodePoint(keyword, pos);
        if (cp && (FoldCodePoint(*cp) == U' ' || *cp == U'\t' || *cp == U'\r' || *cp == U'\n')) {
            if (!parts.back().empty()) {
                parts.emplace_back();
            }
        } else {
            parts.back().append(keyword.substr(start, pos - start));
        }
    }
    Query query;
    int beginnings = 0;
    for (const auto& part : parts) {
        Phrase phrase;
        for (auto& token : TokenizeWords(part)) {
            // Counted across all phrases: of ten word tokens in the keyword, only the first eight
            // get beginning, and non-word tokens never do.
            const bool beginning = token.word && beginnings < Query::kMaxBeginnings;
            beginnings += beginning ? 1 : 0;
            phrase.push_back({std::move(token.text), beginning});
        }
        if (!phrase.empty()) {
            query.phrases.push_back(std::move(phrase));
        }
    }
    if (query.phrases.empty()) {
        query.marks = true;
        for (const auto& part : parts) {
            const auto marks = MarkTokens(part);
            Phrase phrase;
            for (const auto& token : marks) {
                phrase.push_back({token, false});
            }
            if (!phrase.empty()) {
                query.phrases.push_back(std::move(phrase));
            }
            for (const auto& pair : MarkPairs(marks)) {
                query.phrases.push_back({{pair, false}});
            }
        }
    }
    if (query.phrases.empty()) {
        return std::nullopt;
    }
    // Tokens never hold control characters, so these separators keep keys apart.
    query.key.push_back(query.marks ? 'm' : 'w');
    // The key is 'm' or 'w', then for each phrase byte 2, and for each term byte 3 (beginning) or
    // byte 1 before its text.
    for (const auto& phrase : query.phrases) {
        query.key += '\x02';
        for (const auto& term : phrase) {
            query.key += (term.beginning ? '\x03' : '\x01') + term.text;
        }
    }
    return query;
}

}  // namespace tovik::service
