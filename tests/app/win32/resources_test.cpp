// The program's resources as Windows reads them from tovikbt.exe: the manifest, the icon in its
// three sizes, and the version with the product's name and description.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// TOVIK_EXE: the exe's path as Windows sees it.
std::wstring ExePath() {
    // Each byte becomes one wchar_t of the same value, so "C:\t.exe" gives L"C:\t.exe"; an unset
    // variable gives an empty path, and the load in SetUp then fails.
    const char* path = std::getenv("TOVIK_EXE");
    std::wstring out;
    for (const char* p = path != nullptr ? path : ""; *p != 0; ++p) {
        out.push_back(static_cast<wchar_t>(*p));
    }
    return out;
}

class ResourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Loaded only as data and image resources: none of the exe's code runs, yet FindResourceW
        // and LoadImageW can still read from this handle.
        module_ = LoadLibraryExW(ExePath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks for null.
        ASSERT_NE(module_, nullptr) << "TOVIK_EXE names no exe";
    }
    void TearDown() override {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }

    // The view points into the loaded module and stays valid until TearDown frees it; an empty
    // view means no such resource, so callers ASSERT it is non-empty before reading bytes.
    std::string_view Resource(const wchar_t* type, int id) {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        // Resource data need not end in a zero byte, so the view carries SizeofResource's length.
        return {data, SizeofResource(module_, found)};
    }

    HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, ManifestAsksForCommonControlsSixAndDpiAwareness) {
    // Type 24 is RT_MANIFEST, and id 1 is the manifest a program uses for itself.
    const std::string_view manifest = Resource(MAKEINTRESOURCEW(24), 1);
    ASSERT_FALSE(manifest.empty());
    for (const std::string_view part :
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
          ">PerMonitorV2, System</dpiAwareness>", ">true</dpiAware>",
          "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
          "level=\"asInvoker\""}) {
        // A plain substring search, so any change of quoting or spacing in the manifest fails this
        // check.
        EXPECT_NE(manifest.find(part), std::string_view::npos) << part;
    }
}

TEST_F(ResourcesTest, IconIn16And32And48Pixels) {
    // The group's directory: a header of three words, then 14 bytes per image.
    const std::string_view group = Resource(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
    // The six-byte header must be present before its count, the low byte of the third word at byte
    // 4, is read.
    ASSERT_GE(group.size(), 6u);
    const auto count = static_cast<unsigned char>(group[4]);
    ASSERT_EQ(count, 3);
    // Three entries give exactly 6 + 14 × 3 = 48 bytes, so an extra or missing entry fails.
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> sizes;
    for (unsigned i = 0; i < count; ++i) {
        // Each entry starts with its width byte, so the widths sit at bytes 6, 20 and 34.
        sizes.push_back(static_cast<unsigned char>(group[6 + 14 * i]));
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
    // The window and the shell load it at both of their sizes.
    for (const int size : {16, 32, 48}) {
        // Each loaded icon is destroyed before the next size is tried.
        HICON icon =
            static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

TEST_F(ResourcesTest, VersionNamesTheProductAndItsVersion) {
    const std::wstring path = ExePath();
    DWORD ignored = 0;
    // A size of zero means the exe carries no version resource.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    const auto text = [&](const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        // Only this one string table is searched; a block under another key is not found, and the
        // lambda then returns an empty string.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
        if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) {
            return std::wstring();
        }
        // Read up to the terminating zero, not by length.
        return std::wstring(static_cast<const wchar_t*>(value));
    };
    EXPECT_EQ(text(L"ProductName"), L"TovikBT");
    EXPECT_EQ(text(L"FileDescription"), L"TovikBT磁力链接搜索");
    // TOVIK_FILE_VERSION must expand to a wide string, because it is compared with a std::wstring.
    EXPECT_EQ(text(L"FileVersion"), TOVIK_FILE_VERSION);

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::wstring dotted = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                                std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(dotted, TOVIK_FILE_VERSION);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace
