// The browser's pages. Everything variable goes through EscapeHtml, and the only links built from
// index data are magnet links, whose text MagnetLink has already percent-encoded.
#include "service/web_page.h"

#include "service/catalog.h"
#include "service/utf8.h"

namespace tovik::service {

namespace {

// Written once for each byte that fails to decode, and for each control character that pages may
// not carry.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Served as it is at kWebStyleSheetPath. The script relies on .offscreen for its fallback copy box
// and toggles .copied.failed.
constexpr std::string_view kStyleSheet =
    R"css(body { font-family: sans-serif; max-width: 48em; margin: 1.5em auto; padding: 0 1em; color: #222; line-height: 1.45; }
h1 { font-size: 1.4em; margin: 0 0 0.6em; }
h1 a { color: inherit; text-decoration: none; }
.search { display: flex; gap: 0.5em; margin: 0 0 1em; }
.search input { flex: 1; min-width: 0; font-size: 1em; padding: 0.4em 0.5em; border: 1px solid #9aa8b8; border-radius: 4px; }
.search button { font-size: 1em; padding: 0.4em 0.9em; }
.stats { background: #f3f6fa; border: 1px solid #d5dde8; border-radius: 6px; padding: 0.8em 1em; }
.stats b { font-size: 1.2em; }
li { margin: 0.3em 0; }
code { background: #eee; padding: 0 0.2em; overflow-wrap: anywhere; }
small { color: #666; }
.summary { color: #444; }
.hits { padding-left: 2.2em; }
.hits li { margin: 0 0 0.9em; }
.hits p { margin: 0.1em 0; }
.title { font-weight: bold; overflow-wrap: anywhere; }
.meta { color: #555; font-size: 0.92em; }
.meta span + span::before { content: " · "; }
.actions a, .actions button { margin-right: 0.6em; }
.copy { font-size: 0.9em; }
.copied { color: #1a7f37; font-size: 0.9em; }
.copied.failed { color: #b42318; }
.empty, .refused { background: #fff6e5; border: 1px solid #f0d9a8; border-radius: 6px; padding: 0.8em 1em; }
.pager { display: flex; justify-content: space-between; gap: 1em; margin: 1.2em 0; }
.offscreen { position: fixed; left: -10000px; top: 0; }
footer { margin-top: 2em; }
)css";

// Adds the copy buttons; the clipboard API where the page is a secure context (loopback is),
// the selection and the copy command elsewhere (a phone on the same network).
constexpr std::string_view kScript = R"js('use strict';
(function () {
  function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) {
      return navigator.clipboard.writeText(text);
    }
    return new Promise(function (resolve, reject) {
      var box = document.createElement('textarea');
      box.value = text;
      box.setAttribute('readonly', '');
      box.className = 'offscreen';
      document.body.appendChild(box);
      box.select();
      var copied = false;
      try {
        copied = document.execCommand('copy');
      } catch (e) {
        copied = false;
      }
      box.remove();
      if (copied) {
        resolve();
      } else {
        reject(new Error('copy refused'));
      }
    });
  }

  document.querySelectorAll('a.magnet').forEach(function (link) {
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'copy';
    button.textContent = '复制 · Copy';
    var status = document.createElement('span');
    status.className = 'copied';
    status.setAttribute('role', 'status');
    var timer = 0;
    function show(text, failed) {
      status.textContent = text;
      status.classList.toggle('failed', failed);
      clearTimeout(timer);
      timer = setTimeout(function () { status.textContent = ''; }, 2500);
    }
    button.addEventListener('click', function () {
      copyText(link.getAttribute('href')).then(function () {
        show('已复制 · Copied', false);
      }, function () {
        show('复制失败 · Copy failed', true);
      });
    });
    link.after(button, status);
  });
})();
)js";

// The page stays valid UTF-8 and free of controls whatever the index or the request holds.
void AppendCodePointEscaped(std::string& out, std::string_view utf8, std::size_t& pos) {
    const auto at = pos;
    const auto cp = NextCodePoint(utf8, pos);
    // A byte that does not decode advances pos by one and yields one U+FFFD. Other controls,
    // carriage return included, and DEL are also replaced; only tab and line feed survive.
    if (!cp || (*cp < 0x20 && *cp != '\t' && *cp != '\n') || *cp == 0x7F) {
        out += kReplacement;
    } else {
        // A well-formed sequence is copied from the input as it stands rather than re-encoded.
        out += utf8.substr(at, pos - at);
    }
}

// "/?q=<keyword>&page=<n>" for an href: the keyword percent-encoded, so only ASCII letters,
// digits, "-._~" and '%' remain, and the '&' written as a reference.
std::string SearchHref(std::string_view keyword, std::int64_t page) {
    // Page 1 is left out, so the link matches what the search form itself submits. For example, "a
    // b" with page 3 gives "/?q=a%20b&amp;page=3". The '&' is written as a reference because this
    // string goes into an href attribute without further escaping.
    std::string href = "/?q=" + PercentEncode(keyword);
    if (page != 1) {
        href += "&amp;page=" + std::to_string(page);
    }
    return href;
}

// Up to the search box's value; `title` is escaped already.
void AppendHead(std::string& html, std::string_view title) {
    // Ends inside the value attribute of the search input. The caller must append the escaped
    // keyword, or nothing, and then call AppendFormEnd, or the markup is left broken.
    html += R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)html";
    html += title;
    html += R"html(</title>
<link rel="stylesheet" href=")html";
    html += kWebStyleSheetPath;
    html += R"html(">
<script src=")html";
    html += kWebScriptPath;
    html += R"html(" defer></script>
</head>
<body>
<header>
<h1><a href="/">TovikBT 磁力链接本地索引</a></h1>
<form class="search" method="get" action="/" role="search" accept-charset="utf-8">
<input type="search" name="q" value=")html";
}

// After the keyword in the search box's value.
void AppendFormEnd(std::string& html) {
    html += R"html(" placeholder="关键词 · Keyword" aria-label="关键词 · Keyword">
<button type="submit">搜索 · Search</button>
</form>
</header>
<main>
)html";
}

void AppendFoot(std::string& html, std::string_view listen) {
    html += R"html(</main>
<footer><p><small>服务地址 · Service: <code>)html";
    // The listen address comes from outside the page code and is escaped like any index or request
    // text.
    html += EscapeHtml(listen);
    html += R"html(</code> — POST <code>/search</code>, GET <code>/?q=</code></small></p></footer>
</body>
</html>
)html";
}

void AppendAbout(std::string& html, const IndexStats& stats, std::string_view note) {
    const std::string count = std::to_string(stats.entries);
    // An index with no dated entries shows a dash instead of an empty bold field.
    const std::string newest = stats.newestDate.empty() ? "—" : EscapeHtml(stats.newestDate);
    html += R"html(<p class="stats">索引中共有 <b>)html";
    html += count;
    html += R"html(</b> 条资源，最新日期 <b>)html";
    html += newest;
    html += R"html(</b>。<br>
<small>This index holds )html";
    html += count;
    html += R"html( entries; the newest is dated )html";
    html += newest;
    html += R"html(.</small></p>
)html";
    // The note is inserted as given, as markup and not escaped. The caller supplies HTML, as
    // web_page.h states.
    html += note;
    html += R"html(<h2>使用方法 · How to use</h2>
<ol>
<li>在 TovikBT 窗口的搜索框中输入关键词（中文、英文均可，例如 <code>红楼梦</code>、<code>Ubuntu</code>、<code>1080p</code>）。</li>
<li>在页数框中填写要取回的结果页数（每页 20 条），按回车或点击“搜索”。</li>
<li>双击结果中的一行，即可把该行的磁力链接复制到剪贴板。</li>
<li>也可以在本页上方的搜索框中搜索，点击“磁力链接”用下载工具打开。</li>
</ol>
<p><small>Type a keyword (Chinese text matches any part of a title; Latin words match whole words
and their beginnings, accents ignored), set how many pages of 20 results to fetch, press Enter, then double-click a row to copy its
magnet link. An empty keyword lists the newest entries. The box at the top of this page searches
the same index from the browser.</small></p>
)html";
}

void AppendHit(std::string& html, const Entry& e) {
    html += R"html(<li><p class="title">)html";
    html += EscapeHtml(e.title);
    html += R"html(</p>
<p class="meta"><span>)html";
    html += EscapeHtml(FormatSize(e.size));
    html += "</span><span>";
    html += EscapeHtml(e.date);
    html += "</span><span>";
    html += std::to_string(e.files);
    html += R"html( 个文件 · files</span></p>
<p class="actions"><a class="magnet" href=")html";
    // Escaping still matters here even though the link is percent-encoded: any '&' in it becomes a
    // reference inside the quoted attribute.
    html += EscapeHtml(MagnetLink(e));
    html += R"html(">磁力链接 · Magnet link</a></p></li>
)html";
}

void AppendResults(std::string& html, const WebResults& r) {
    const std::string keyword = EscapeHtml(r.keyword);
    // Uses the same blank test as StartPage, so a keyword of only spaces and tabs is headed as the
    // newest entries both in the title and here.
    const bool newest = r.keyword.find_first_not_of(" \t") == std::string_view::npos;
    html += R"html(<p class="summary">)html";
    if (newest) {
        html += "最新资源 · Newest entries";
    } else {
        html += "“" + keyword + "” 的搜索结果 · Results for “" + keyword + "”";
    }
    html += "，第 " + std::to_string(r.page) + " 页 · page " + std::to_string(r.page) + "</p>\n";
    // r.hits must not be null; it is dereferenced without a check.
    const auto& hits = r.hits->hits;
    if (hits.empty()) {
        html += R"html(<p class="empty">)html";
        html += r.page == 1 ? "没有找到结果。 · Nothing found."
                            : "这一页没有结果。 · This page has no results.";
        html += "</p>\n";
    } else {
        html += R"html(<ol class="hits" start=")html";
        // Numbers the list so it continues across pages. For example, page 3 starts at 2 ×
        // kPageSize + 1.
        html += std::to_string((r.page - 1) * Index::kPageSize + 1);
        html += "\">\n";
        for (const auto& e : hits) {
            AppendHit(html, e);
        }
        html += "</ol>\n";
    }
    // The pager appears only when there is a page before or after this one.
    if (r.page > 1 || r.hits->more) {
        html += R"html(<nav class="pager">)html";
        if (r.page > 1) {
            // Past the end, "previous" would step back page by page through nothing.
            const auto previous = hits.empty() ? 1 : r.page - 1;
            html += R"html(<a rel="prev" href=")html" + SearchHref(r.keyword, previous) +
                    R"html(">← 上一页 · Previous</a>)html";
        } else {
            // The empty span holds the first slot of the space-between flex row, which keeps
            // "Next" on the right on page 1.
            html += "<span></span>";
        }
        if (r.hits->more) {
            html += R"html(<a rel="next" href=")html" + SearchHref(r.keyword, r.page + 1) +
                    R"html(">下一页 · Next →</a>)html";
        }
        html += "</nav>\n";
    }
}

}  // namespace

// The extra eighth is only a capacity guess for the references. Printable ASCII is handled byte by
// byte. Every other byte, tab and line feed included, goes to AppendCodePointEscaped, which
// advances pos itself; hence the continue that skips the ++pos. For example, "a<é" gives "a&lt;é".
std::string EscapeHtml(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[pos]);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out.push_back(static_cast<char>(c));
                } else {
                    AppendCodePointEscaped(out, utf8, pos);
                    continue;
                }
        }
        ++pos;
    }
    return out;
}

std::string_view WebStyleSheet() {
    return kStyleSheet;
}

std::string_view WebScript() {
    return kScript;
}

std::string StartPage(const IndexStats& stats, std::string_view listen, const WebResults* results,
                      std::string_view note) {
    std::string html;
    // These are capacity hints only; the page grows past them when it needs to.
    html.reserve(results ? 12'000 : 4'000);
    if (results) {
        const auto keyword = EscapeHtml(results->keyword);
        const bool blank = results->keyword.find_first_not_of(" \t") == std::string_view::npos;
        // The keyword is escaped once and used twice, in the title and in the search box. A blank
        // keyword gets a fixed title in place of an empty one.
        AppendHead(html, (blank ? std::string("最新资源") : keyword) + " — TovikBT 搜索");
        // Quotes are references after escaping, so the keyword cannot close the value attribute
        // that AppendHead left open.
        html += keyword;
    } else {
        AppendHead(html, "TovikBT 本地索引");
    }
    AppendFormEnd(html);
    if (results) {
        AppendResults(html, *results);
    } else {
        AppendAbout(html, stats, note);
    }
    AppendFoot(html, listen);
    return html;
}

std::string RefusedSearchPage(std::string_view why, std::string_view listen) {
    std::string html;
    AppendHead(html, "TovikBT 搜索");
    // Going straight to AppendFormEnd leaves the search box empty.
    AppendFormEnd(html);
    html +=
        R"html(<p class="refused">无法搜索这个关键词。 · This keyword cannot be searched: )html";
    html += EscapeHtml(why);
    html += ".</p>\n";
    AppendFoot(html, listen);
    return html;
}

std::string UnavailablePage(std::string_view keyword, std::string_view listen) {
    std::string html;
    AppendHead(html, "TovikBT 搜索");
    // The keyword is escaped into the still-open value attribute, so the user can retry the same
    // search.
    html += EscapeHtml(keyword);
    AppendFormEnd(html);
    html +=
        R"html(<p class="refused">索引暂时无法使用，请稍后再试。 · The index is unavailable just now; please try again.</p>
)html";
    AppendFoot(html, listen);
    return html;
}

}  // namespace tovik::service
