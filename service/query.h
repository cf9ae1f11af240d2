// What a keyword asks the index, built once for every backend: each blank-separated part of the
// keyword is one phrase of its tokens, all phrases required; a keyword without letters, digits
// or CJK looks for its runs of punctuation instead. Only the service's own tokens go into a
// query, so no keyword can carry the syntax of a backend's match language.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::service {

struct QueryTerm {
    std::string text;
    bool beginning = false;  // also matches as the beginning of a longer word, in the wider pass
    bool operator==(const QueryTerm&) const = default;
};
using Phrase = std::vector<QueryTerm>;

struct Query {
    // Word beginnings are tried for this many words at most: each costs a merge of all the
    // words it begins.
    static constexpr int kMaxBeginnings = 8;

    std::vector<Phrase> phrases;
    bool marks = false;  // phrases of punctuation marks, matched against the marks column
    std::string key;     // the same for the same query, for the ranking cache

    // Whether a second pass with word beginnings follows the pass of whole words.
    bool HasWiderPass() const;
};

// nullopt when the keyword holds nothing to look for.
std::optional<Query> QueryOf(std::string_view keyword);

// Neighbouring marks of a run as one token each ("§2e§2e"), distinct: a run of common marks
// that is itself rare is found through its rarest pair rather than by reading every title that
// holds the marks.
std::vector<std::string> MarkPairs(const std::vector<std::string>& marks);

// What the marks column of a title holds: its marks in order, then after a gap their pairs.
std::vector<std::string> MarksColumnTokens(std::string_view title);

}  // namespace tovik::service
