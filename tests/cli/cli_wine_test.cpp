// tovikbt-cli.exe under Wine, started with pipes as a script would start it: the keyword from the
// wide command line, the rows on a pipe in code page 936 or, with --utf8, in UTF-8, and its exit
// statuses.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <thread>

#include "app/search_protocol.h"
#include "fake_service.h"
#include "loopback.h"

namespace tovik::testing {
namespace {

// The exe's path in the Linux build folder, through Wine's drive for the root.
std::wstring ExePath() {
    std::wstring path = L"Z:";
    for (const char c : std::string(TOVIK_CLI_EXE)) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

struct Ran {
    DWORD status = 0xFFFFFFFF;
    std::string out, err;
};

void ReadAll(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        into.append(buffer, got);
    }
}

Ran RunExe(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    Ran ran;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe";
        return ran;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const std::wstring exe = ExePath();
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE) {
        CloseHandle(input);
    }
    if (started) {
        std::thread errReader([&] { ReadAll(errRead, ran.err); });
        ReadAll(outRead, ran.out);
        errReader.join();
        if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &ran.status);
        } else {
            TerminateProcess(process.hProcess, 1);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return ran;
}

// 中文高清 as the service escapes it, and a second hit in ASCII.
const Hit kCjkHit{"2024-03-15", "12", "magnet:?xt=urn:btih:aa", "1.4 GB",
                  R"(\u4e2d\u6587\u9ad8\u6e05)"};
const Hit kLatinHit{"2023-06-10", "1", "magnet:?xt=urn:btih:bb", "650 MB", "Debian 12 netinst"};

class CliOnWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        service_.SetScript([](const ServiceRequest& request) {
            return request.Page() == 1
                       ? ServiceReply{.body = OneLineReply({kCjkHit, kLatinHit})}
                       : ServiceReply{.body = R"({"page": 2, "more": false, "hits": []})"};
        });
    }
    std::wstring Service() const { return L"--service " + Wide(service_.Url()) + L" --pages 2 "; }
    FakeService service_;
};

TEST_F(CliOnWindows, PipeGetsCodePage936AndTheKeywordGoesOutAsTheWindowSendsIt) {
    const Ran ran = RunExe(Service() + L"\u5510\u8bd7 \u4e09\u767e");  // 唐诗 三百
    EXPECT_EQ(ran.status, 0u) << ran.err;
    EXPECT_EQ(ran.out,
              "\xD6\xD0\xCE\xC4\xB8\xDF\xC7\xE5\t1.4 GB\t2024-03-15\t12\tmagnet:?xt=urn:btih:aa\n"
              "Debian 12 netinst\t650 MB\t2023-06-10\t1\tmagnet:?xt=urn:btih:bb\n");
    EXPECT_EQ(ran.err, "");
    const auto requests = service_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, SearchFormBody("\xCC\xC6\xCA\xAB \xC8\xFD\xB0\xD9", 1));
    EXPECT_EQ(requests[1].body, SearchFormBody("\xCC\xC6\xCA\xAB \xC8\xFD\xB0\xD9", 2));
}

TEST_F(CliOnWindows, Utf8OptionGivesUtf8) {
    const Ran ran = RunExe(Service() + L"--utf8 x");
    EXPECT_EQ(ran.status, 0u) << ran.err;
    EXPECT_EQ(ran.out,
              "\xE4\xB8\xAD\xE6\x96\x87\xE9\xAB\x98\xE6\xB8\x85\t1.4 GB\t2024-03-15\t12\t"
              "magnet:?xt=urn:btih:aa\n"
              "Debian 12 netinst\t650 MB\t2023-06-10\t1\tmagnet:?xt=urn:btih:bb\n");
}

TEST_F(CliOnWindows, JsonOnACodePagePipeEscapesWhatIsNotAscii) {
    const Ran ran = RunExe(Service() + L"--format json x");
    EXPECT_EQ(ran.status, 0u) << ran.err;
    EXPECT_EQ(ran.out,
              "[\n"
              R"({"page": 1, "title": "\u4e2d\u6587\u9ad8\u6e05", "size": "1.4 GB", )"
              R"("date": "2024-03-15", "files": 12, "magnet": "magnet:?xt=urn:btih:aa"},)"
              "\n"
              R"({"page": 1, "title": "Debian 12 netinst", "size": "650 MB", )"
              R"("date": "2023-06-10", "files": 1, "magnet": "magnet:?xt=urn:btih:bb"})"
              "\n]\n");
}

TEST_F(CliOnWindows, ExitStatuses) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/search";
    const Ran unreachable = RunExe(L"--service " + Wide(refused) + L" --pages 1 x");
    EXPECT_EQ(unreachable.status, 2u);
    EXPECT_EQ(unreachable.err, "page 1 of 1: cannot reach " + refused + " (could not connect)\n");

    service_.SetScript([](const ServiceRequest&) {
        return ServiceReply{.body = R"({"page": 1, "more": false, "hits": []})"};
    });
    EXPECT_EQ(RunExe(Service() + L"x").status, 1u);
    EXPECT_EQ(RunExe(L"--format xml x").status, 64u);
}

}  // namespace
}  // namespace tovik::testing
