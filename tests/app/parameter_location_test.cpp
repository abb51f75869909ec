#include "app/parameter_location.h"

#include <gtest/gtest.h>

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
