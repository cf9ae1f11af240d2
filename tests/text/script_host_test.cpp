// The escape decoding checked against the platform's script host (Windows): the reply text masked,
// evaluated as a single-quoted JScript string literal passed through `unescape`, and unmasked,
// must give the same bytes as the direct decoding, over a table of cases. Texts cross to the
// script host through the platform's own ANSI conversion, independently of ours.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/automation.h"
#include "text/text.h"

namespace tovik {
namespace {

using namespace tovik::automation;

// The ANSI code page through the platform's calls.
Bstr ToBstr(const Text& text) {
    const int units =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    Bstr out(SysAllocStringLen(nullptr, static_cast<UINT>(units)));
    if (out) {
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.get(),
                            units);
    }
    return out;
}

Text FromBstr(BSTR text) {
    const int length = static_cast<int>(SysStringLen(text));
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    Text out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out.substr(0, out.find('\0'));  // the script's result ends at its first zero
}

// The script host's decoding: the masks, the statement, "Run", the masks undone.
Text ScriptHostUnescape(const Text& text) {
    Text r = ReplaceText(text, "\r\n", "{$}", 1, -1, true);
    if (!r.empty() && r[0] == '\r') {
        r.erase(0, 1);
    }
    r = ReplaceText(r, "\\u", "%u", 1, -1, true);
    r = ReplaceText(r, "'", "\xA1\xAF", 1, -1, true);

    Text decoded;
    if (const Object host = Create(L"ScriptControl")) {
        Put(host.get(), L"Language", Variant::String(Bstr(SysAllocString(L"JScript"))));
        Variant statement =
            Variant::String(ToBstr("function xx(){var x='" + r + "';return unescape(x);}"));
        Invoke(host.get(), L"ExecuteStatement", DISPATCH_METHOD, {statement.Get()});

        // "Run" takes its arguments as a ParamArray: an empty array of them after the name.
        Variant name = Variant::String(Bstr(SysAllocString(L"xx")));
        Variant none;
        none.Get()->vt = VT_ARRAY | VT_VARIANT;
        none.Get()->parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
        Variant result = Invoke(host.get(), L"Run", DISPATCH_METHOD, {name.Get(), none.Get()});
        if (result.Get()->vt != VT_EMPTY &&
            SUCCEEDED(VariantChangeType(result.Get(), result.Get(), 0, VT_BSTR))) {
            decoded = FromBstr(result.Get()->bstrVal);
        }
    }
    return ReplaceText(ReplaceText(decoded, "\xA1\xAF", "'", 1, -1, true), "{$}", "\r\n", 1, -1,
                       true);
}

class ScriptHostTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ScriptHostTest, DirectDecodingGivesTheScriptHostsBytes) {
    ASSERT_EQ(GetACP(), 936u) << "the tests run with code page 936 as the ANSI code page";
    const Text cases[] = {
        "\\u4e2d\\u6587",
        "\\u4E2D",
        "{\"title\":\"abc\",\"size\":\"1 GB\"}",
        "",
        "It's",
        "\xA1\xAF",
        "a\\u2019b",
        "a\r\nb\r\n",
        "\rabc",
        "\r\r\nabc",
        "%41 %u0041 %4 %u12 % %g",
        "magnet:?xt=urn:btih:X&dn=a%20b",
        "abc\\",
        "abc\\\\",
        "\\\"q\\\" \\/ \\\\ x",
        "\\b\\t\\f",
        "a\\nb\\rc",
        "\\q\\%41",
        "\\\\u4e2d",
        "a{$}b",
        "\\u007b$}",
        "\xD6\xD0\\u6587",
        "\\u20ac'",
        "[{\"date\": \"2021-03-04\", \"files\": \"3\", \"magnet\": \"magnet:?xt=urn:btih:ABCDEF\", "
        "\"size\": \"1.2 GB\", \"title\": \"\\u4e2d\\u6587 It's \\\"x\\\"\"}]\r\n",
    };
    for (const Text& in : cases) {
        EXPECT_EQ(UnescapeUnicode(in), ScriptHostUnescape(in)) << in;
    }
    // A line break left in the literal makes the statement invalid, and the result empty. Wine's
    // script engine takes the break into the string instead, so only the direct decoding is
    // checked for these.
    EXPECT_EQ(UnescapeUnicode("abc\ndef"), "");
    EXPECT_EQ(UnescapeUnicode("ab\rc"), "");
}

}  // namespace
}  // namespace tovik
