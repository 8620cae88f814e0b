/*
 * Converts the file named by DBG_IN to DBG_OUT with one shared SFFMpegFmtClass, DBG_N times or
 * twice by default, and then expects Finish to return 1. It is skipped unless both paths are set.
 */
#include "container/ffmpeg/FFMpegFmt.h"
#include <gtest/gtest.h>
#include <cstdlib>
namespace orv {
TEST(ZzDebug, Join) {
  const char* a = getenv("DBG_IN"); const char* o = getenv("DBG_OUT"); const char* n = getenv("DBG_N");
  if (!a || !o) GTEST_SKIP();
  SFFMpegFmtClass e;
  e.MessageHandler = [](const char16_t* t) { fprintf(stderr, "LOG %s\n", QString::fromUtf16(t).toUtf8().constData()); };
  if (getenv("DBG_KIND")) { e.ContainerKind = atoi(getenv("DBG_KIND")); e.NalConvert = 1; e.NalParamSetsOnKeyframes = getenv("DBG_PS") ? 1 : 0; }
  int count = n ? atoi(n) : 2;
  for (int i = 0; i < count; ++i) {
    // A fresh cut on each pass keeps one Convert call's adjusted times out of the next.
    FfmCutInfo cut{}; FfmCutInfo* c = nullptr;
    if (getenv("DBG_START")) { cut.StartMs = atoi(getenv("DBG_START")); cut.EndMs = atoi(getenv("DBG_END")); c = &cut; }
    ASSERT_TRUE(e.Convert(a, o, i == 0, c));
    if (c) fprintf(stderr, "adj %d %d missing %d\n", cut.AdjustedStartMs, cut.AdjustedEndMs, cut.KeyframeMissing);
  }
  ASSERT_EQ(e.Finish(), 1);
}
}
