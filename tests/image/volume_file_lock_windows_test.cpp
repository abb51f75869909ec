// The image writer and a byte-range lock held by another Windows process
// (the helper lock_range plays the host): the Windows form.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/volume_file.h"
#include "platform/file_system.h"
#include "platform/text_windows.h"
#include "support/temp_dir.h"

TEST(VolumeFile, ImageWriterWaitsForTheByteRangeLockOfAnotherProcess) {
  TempDir dir;
  const std::string path = dir / "i.f2dt";
  const std::string marker = dir / "released";
  std::ofstream(PathFromUtf8(path), std::ios::binary) << std::string(18, '\0');

  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  const std::wstring helper = WideFromUtf8(std::string(VOLSEG_HELPERS_DIR) + "/lock_range.exe");
  std::wstring command = L"lock_range \"" + WideFromUtf8(path) + L"\" 18 300 \"" + WideFromUtf8(marker) + L"\"";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &process));
  CloseHandle(write_end);
  char said[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(read_end, said, 6, &got, nullptr));
  ASSERT_EQ(std::string(said, got), "locked");
  CloseHandle(read_end);

  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  for (int i = 0; i < 6; ++i) image(i) = static_cast<unsigned char>(i);
  std::string reason;
  EXPECT_TRUE(SaveF2DT(image, path, reason)) << reason;
  EXPECT_TRUE(FileExists(marker));  // the writer only went on once the lock was free
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            std::string("\xC8\0\0\0\x03\0\0\0\x02\0\0\0\0\x01\x02\x03\x04\x05", 18));
}
