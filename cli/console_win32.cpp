// The console on Windows: the command line in UTF-16 from the platform, text to a console through
// the wide console calls (CJK shows whatever the console's code page), to a pipe or file in the
// ANSI code page or UTF-8, and Ctrl+C through a console control handler.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <memory>

#include "cli/console.h"
#include "common/free.h"

namespace tovik::cli {

namespace {

std::string ToUtf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::wstring FromUtf8(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), size);
    return out;
}

std::string ToAnsi(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int length = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// What the control handler, which the platform calls on a thread of its own with no context,
// reaches: the live watch's stop and how many Ctrl+C it has had.
struct Interrupts {
    std::stop_source stop;
    std::atomic<int> count{0};
};
std::atomic<Interrupts*> gInterrupts{nullptr};

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    Interrupts* interrupts = gInterrupts.load();
    // The first asks the run to end; a second goes on to the platform's handler, which ends the
    // process.
    if (interrupts == nullptr || interrupts->count.fetch_add(1) > 0) {
        return FALSE;
    }
    interrupts->stop.request_stop();
    return TRUE;
}

}  // namespace

std::vector<std::string> CommandLine(int, char**) {
    int count = 0;
    const std::unique_ptr<LPWSTR, Free<LocalFree>> words(
        CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> args;
    for (int i = 1; words && i < count; ++i) {
        args.push_back(ToUtf8(words.get()[i]));
    }
    return args;
}

Console::Console(bool utf8)
    : utf8_(utf8),
      outTerminal_(IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))),
      errTerminal_(IsConsole(GetStdHandle(STD_ERROR_HANDLE))) {}

bool Console::OutTakesUnicode() const {
    return outTerminal_ || utf8_;
}

void Console::Out(std::string_view utf8) {
    Write(1, utf8);
}
void Console::Err(std::string_view utf8) {
    Write(2, utf8);
}

void Console::Write(int stream, std::string_view utf8) {
    const HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    if (stream == 1 ? outTerminal_ : errTerminal_) {
        const std::wstring wide = FromUtf8(utf8);
        for (std::size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
            if (!WriteConsoleW(handle, wide.data() + at, chunk, &written, nullptr) ||
                written == 0) {
                return;
            }
            at += written;
        }
        return;
    }
    const std::string bytes = utf8_ ? std::string(utf8) : ToAnsi(FromUtf8(utf8));
    for (std::size_t at = 0; at < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 16));
        if (!WriteFile(handle, bytes.data() + at, chunk, &written, nullptr) || written == 0) {
            return;
        }
        at += written;
    }
}

struct InterruptWatch::State {
    Interrupts interrupts;
};

InterruptWatch::InterruptWatch(std::stop_source stop) : state_(std::make_unique<State>()) {
    state_->interrupts.stop = std::move(stop);
    gInterrupts.store(&state_->interrupts);
    SetConsoleCtrlHandler(&OnControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(&OnControl, FALSE);
    gInterrupts.store(nullptr);
}

}  // namespace tovik::cli
