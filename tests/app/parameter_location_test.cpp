#include "app/parameter_location.h"

#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/file_system.h"

TEST(ParameterLocation, BesideTheExecutableNamedAfterItsStem) {
  const char* running = "/opt/tools/worker";
  const std::tuple<const char*, const char*> cases[] = {
      {"/data/bin/Morvelt.exe", "/data/bin/MorveltPAR.xml"},
      {"/data/bin/volseg", "/data/bin/volsegPAR.xml"},
      {"./volseg", "./volsegPAR.xml"},
      {"bin/a.b.c", "bin/a.bPAR.xml"},
      {"/volseg", "/volsegPAR.xml"},
      {"/data/.hidden", "/data/.hiddenPAR.xml"},
      // Without a folder in the invoked path: the running executable's folder.
      {"Morvelt.exe", "/opt/tools/MorveltPAR.xml"},
      {"", "/opt/tools/workerPAR.xml"},
  };
  for (const auto& [invoked, expected] : cases) EXPECT_EQ(ParameterFilePath(invoked, running), expected) << invoked;
}

// Where the system separates folders with '\' too (Windows), a normal launch
// "C:\...\volseg.exe" finds its file beside it; elsewhere '\' is part of a name.
TEST(ParameterLocation, BackslashSeparatesFoldersWhereTheSystemSaysSo) {
  const bool backslash = std::string_view(kFolderSeparators).find('\\') != std::string_view::npos;
  const char* running = backslash ? "C:\\Program Files\\tools\\worker.exe" : "/opt/tools/worker";
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // invoked, expected with '\' a separator, expected without
      {"C:\\data\\bin\\Morvelt.exe", "C:\\data\\bin\\MorveltPAR.xml", "/opt/tools/C:\\data\\bin\\MorveltPAR.xml"},
      {"C:/data\\bin/volseg.exe", "C:/data\\bin/volsegPAR.xml", "C:/data\\bin/volsegPAR.xml"},
      {"Z:\\x.y\\volseg", "Z:\\x.y\\volsegPAR.xml", "/opt/tools/Z:\\xPAR.xml"},
      {"volseg.exe", "C:\\Program Files\\tools\\volsegPAR.xml", "/opt/tools/volsegPAR.xml"},
  };
  for (const auto& [invoked, with, without] : cases) {
    EXPECT_EQ(ParameterFilePath(invoked, running), backslash ? with : without) << invoked;
  }
}
