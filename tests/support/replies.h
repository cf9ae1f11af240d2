// Service replies for the regex tests and benchmarks: hits in the layout the search worker
// reads, with code page 936 text in them.
#pragma once

#include <string>
#include <vector>

#include "app/search_protocol.h"

namespace tovik::testing {

// Code page 936 words for titles.
inline const std::string kZhongWen = "\xD6\xD0\xCE\xC4";  // 中文
inline const std::string kDianYing = "\xB5\xE7\xD3\xB0";  // 电影
inline const std::string kGaoQing = "\xB8\xDF\xC7\xE5";   // 高清
inline const std::string kHeJi = "\xBA\xCF\xBC\xAF";      // 合集
inline const std::string kGuoYu = "\xB9\xFA\xD3\xEF";     // 国语

struct Hit {
    std::string date, files, magnet, size, title;
};

inline std::string HitObject(const Hit& h) {
    return "{\"date\": \"" + h.date + "\", \"files\": \"" + h.files + "\", \"magnet\": \"" +
           h.magnet + "\", \"size\": \"" + h.size + "\", \"title\": \"" + h.title + "\"}";
}

// The service's one-line layout: every hit of the page on a single line.
inline std::string OneLineReply(const std::vector<Hit>& hits, int page = 1) {
    std::string out = "{\"page\": " + std::to_string(page) + ", \"more\": true, \"hits\": [";
    for (std::size_t i = 0; i < hits.size(); ++i) {
        out += (i ? ", " : "") + HitObject(hits[i]);
    }
    return out + "]}";
}

inline std::string LinePerHitReply(const std::vector<Hit>& hits) {
    std::string out = "{\"hits\": [\n";
    for (const Hit& h : hits) {
        out += HitObject(h) + ",\n";
    }
    return out + "]}\n";
}

inline Hit SampleHit(int n) {
    const std::string words[] = {kZhongWen, kDianYing, kGaoQing, kHeJi, kGuoYu};
    std::string hex = "0123456789abcdef0123456789abcdef01234567";
    for (std::size_t i = 0; i < hex.size(); ++i) {
        hex[i] = "0123456789abcdef"[(static_cast<std::size_t>(n) * 7 + i * 13) % 16];
    }
    return {"2023-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10),
            std::to_string(1 + n % 300),
            "magnet:?xt=urn:btih:" + hex + "&dn=file" + std::to_string(n),
            std::to_string(1 + n % 97) + "." + std::to_string(n % 10) + " GB",
            words[n % 5] + " Season " + std::to_string(n % 12) + " " + words[(n + 2) % 5] +
                " 1080p WEB-DL " + words[(n + 4) % 5]};
}

// A reply as the index service writes it, before decoding: every character outside printable
// ASCII, and the double quote, backslash, percent sign and apostrophe, as a \uXXXX escape;
// magnet links carry the title percent-encoded in UTF-8 and a size (AsTheServiceLinksIt). One
// hit per CR LF line.
inline std::string EscapedForService(const std::string& text) {
    std::u16string units;
    Cp936Codec::Get().Decode(text, units);
    std::string out;
    for (const char16_t u : units) {
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\' && u != '%' && u != '\'') {
            out += static_cast<char>(u);
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHex[(u >> shift) & 0xF];
            }
        }
    }
    return out;
}

inline Hit AsTheServiceLinksIt(Hit h) {
    h.magnet += "&dn=" + UrlEncode(h.title, true, true) + "&xl=1073741824";
    return h;
}

inline std::string ReplyAsServed(const std::vector<Hit>& hits) {
    std::string out = "{\"page\": 1, \"more\": true, \"hits\": [\r\n";
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const Hit h = AsTheServiceLinksIt(hits[i]);
        out += (i ? ",\r\n{" : "{");
        out += "\"date\": \"" + EscapedForService(h.date) + "\", \"files\": \"" +
               EscapedForService(h.files) + "\", \"magnet\": \"" + EscapedForService(h.magnet) +
               "\", \"size\": \"" + EscapedForService(h.size) + "\", \"title\": \"" +
               EscapedForService(h.title) + "\"}";
    }
    return out + "]}";
}

// About `bytes` long, one-line layout, hits numbered from 0.
inline std::vector<Hit> SampleHits(std::size_t bytes) {
    std::vector<Hit> hits;
    std::size_t size = 0;
    for (int n = 0; size < bytes; ++n) {
        hits.push_back(SampleHit(n));
        size += HitObject(hits.back()).size() + 2;
    }
    return hits;
}

}  // namespace tovik::testing
