// The file facilities in their Windows forms: the exclusive test against the
// sharing modes of other handles, the change key (100 ns times, size,
// identity) read without disturbing an exclusive holder, UTF-8 names with
// either separator, and the system's reasons in one line.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/block_io.h"
#include "platform/change_key.h"
#include "platform/path_windows.h"
#include "platform/watched_file.h"
#include "platform/file_system.h"
#include "platform/text_windows.h"
#include "support/temp_dir.h"

namespace {

HANDLE Open(const std::string& path, DWORD access, DWORD share) {
  return CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Sets the last-write time in 100 ns ticks since 1601.
void SetWriteTime(const std::string& path, std::uint64_t ticks) {
  HANDLE file = Open(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

constexpr std::uint64_t kBase = 133000000000000000ull;  // in 2022
constexpr std::uint64_t kHour = 36000000000ull;

}  // namespace

TEST(FileAccessWindows, AnyOtherHandleWithDataAccessMakesTheFileInaccessible) {
  std::string reason;
  TempDir dir;
  const std::string path = dir / "p.xml";
  EXPECT_FALSE(FileIsAccessible(path));
  ASSERT_TRUE(WriteWholeFile(path, "<a/>", reason));
  EXPECT_TRUE(FileIsAccessible(path));
  const std::pair<DWORD, DWORD> holders[] = {
      {GENERIC_WRITE, 0},
      {GENERIC_READ, FILE_SHARE_READ},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const auto& [access, share] : holders) {
    HANDLE held = Open(path, access, share);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FileIsAccessible(path)) << access << " " << share;
    CloseHandle(held);
  }
  EXPECT_TRUE(FileIsAccessible(path));
  EXPECT_FALSE(FileIsAccessible(dir.path.string()));
}

TEST(ChangeKeyWindows, AnyDifferenceOfTimeSizeOrIdentityIsAChange) {
  std::string reason;
  TempDir dir;
  const std::string path = dir / "p.xml";
  EXPECT_FALSE(GetFileChangeKey(path).exists);
  ASSERT_TRUE(WriteWholeFile(path, "<a/>", reason));
  SetWriteTime(path, kBase);
  const FileChangeKey first = GetFileChangeKey(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(GetFileChangeKey(path), first);

  SetWriteTime(path, kBase + kHour);  // same minute, second and millisecond
  EXPECT_NE(GetFileChangeKey(path), first);
  SetWriteTime(path, kBase + 1);  // 100 ns later
  EXPECT_NE(GetFileChangeKey(path), first);
  ASSERT_TRUE(WriteWholeFile(path, "<ab/>", reason));  // same time, other size
  SetWriteTime(path, kBase);
  EXPECT_NE(GetFileChangeKey(path), first);
  ASSERT_TRUE(WriteWholeFile(path, "<a/>", reason));
  SetWriteTime(path, kBase);
  const FileChangeKey rewritten = GetFileChangeKey(path);
  EXPECT_EQ(rewritten, first);
  // Same time and size, another file put in its place.
  ASSERT_TRUE(WriteWholeFile(dir / "q.xml", "<a/>", reason));
  SetWriteTime(dir / "q.xml", kBase);
  ASSERT_TRUE(MoveFileExW(WideFromUtf8(dir / "q.xml").c_str(), WideFromUtf8(path).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_NE(GetFileChangeKey(path), first);
}

TEST(ChangeKeyWindows, ReadingTheKeyLeavesTheHostsExclusiveHandleAlone) {
  std::string reason;
  TempDir dir;
  const std::string path = dir / "p.xml";
  ASSERT_TRUE(WriteWholeFile(path, "<a/>", reason));
  const FileChangeKey before = GetFileChangeKey(path);
  HANDLE held = Open(path, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileChangeKey(path), before);
  CloseHandle(held);
  // While the key is read, nothing keeps the host from an exclusive open.
  EXPECT_TRUE(FileIsAccessible(path));
}

TEST(FileSystemWindows, Utf8NamesWithEitherSeparator) {
  std::string reason;
  TempDir dir;
  const std::string folder = dir / "Données été ✓";
  ASSERT_TRUE(std::filesystem::create_directory(PathFromUtf8(folder)));
  for (const std::string& path : {folder + "\\paramètres.xml", folder + "/paramètres.xml"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(WriteWholeFile(path, "<ü/>", reason));
    EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(folder) / std::filesystem::path(u8"paramètres.xml")));
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(FileIsAccessible(path));
    EXPECT_TRUE(GetFileChangeKey(path).exists);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, content, reason)) << reason;
    EXPECT_EQ(content, "<ü/>");
    SetWriteTime(path, kBase + 1234567);  // .1234567 s
    EXPECT_EQ(GetFileDate(path).millisecond, 123);
    EXPECT_TRUE(RemoveFile(path, reason));
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(RemoveFile(path, reason));
  }
  EXPECT_FALSE(FileExists(folder));
}

TEST(FileSystemWindows, ReasonsAreTheSystemsOwnInOneLine) {
  TempDir dir;
  std::string reason;
  FileHandle file;
  EXPECT_FALSE(OpenForReading(dir / "missing.f3dt", file, reason));
  EXPECT_EQ(reason, SystemErrorText(ERROR_FILE_NOT_FOUND));
  for (DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}) {
    const std::string text = SystemErrorText(error);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
}

TEST(PathWindows, DevicesAreToldFromFilesAndFilesGetTheirLongForm) {
  struct Case {
    const char* path;
    bool device;
  };
  const Case cases[] = {
      {"\\\\.\\pipe\\host", true},          {"//./pipe/host", true},
      {"\\\\.\\mailslot\\box", true},       {"\\\\.\\PhysicalDrive0", true},
      {"\\\\?\\GLOBALROOT\\Device\\Null", true}, {"\\??\\C:\\x.f2dt", true},
      {"\\\\?\\Volume{0}\\x", true},        {"NUL", true},
      {"nul.f2dt", true},                   {"C:\\data\\Com1.f2dt", true},
      {"C:/data/lpt9", true},               {"CONIN$", true},
      {"conout$", true},                    {"aux ", true},
      {"C:\\data\\in.f3dt", false},         {"C:/data/in.f3dt", false},
      {"\\\\?\\C:\\data\\in.f3dt", false},  {"\\\\?\\UNC\\server\\share\\in.f3dt", false},
      {"\\\\server\\share\\in.f3dt", false}, {"relative\\in.f3dt", false},
      {"console.f2dt", false},              {"com10.f2dt", false},
      {"nullable.xml", false},              {"C:\\con\\in.f3dt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsDevicePath(c.path), c.device);
    const std::wstring api = ApiPath(c.path);
    EXPECT_EQ(api.empty(), c.device);
    if (!c.device) {
      EXPECT_EQ(api.rfind(L"\\\\?\\", 0), 0u);
      EXPECT_EQ(api.find(L'/'), std::wstring::npos);
    }
  }
  EXPECT_EQ(ApiPath("\\\\server\\share\\in.f3dt"), L"\\\\?\\UNC\\server\\share\\in.f3dt");
  EXPECT_EQ(ApiPath("C:/data/./x/../in.f3dt"), L"\\\\?\\C:\\data\\in.f3dt");
  EXPECT_EQ(OpenPath("\\\\.\\pipe\\host", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}
