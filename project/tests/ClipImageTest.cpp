#include <gtest/gtest.h>

#include <QImage>

#include "project/ClipBoard.h"
#include "project/ClipImage.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"

namespace orv {
namespace {

uint32_t Le32(const QByteArray& b, int at) {
  return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
         (uint32_t(uint8_t(b[at + 3])) << 24);
}

// A hand-made 60 x 45 picture: every pixel a different colour.
QImage HandMade() {
  QImage img(60, 45, QImage::Format_RGB888);
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 60; ++x) img.setPixelColor(x, y, QColor(x * 4, y * 5, 255 - x - y));
  return img;
}

TEST(ClipImage, ThumbnailOf60x45IsA8154ByteBmpIn16312Characters) {
  const QImage src = HandMade();
  SClipImage thumb;
  ASSERT_TRUE(thumb.MakeFromGraphic(&src, nullptr, 0));
  EXPECT_EQ(thumb.Text.size(), 16312);
  EXPECT_TRUE(thumb.Text.startsWith("0001424D"));  // signature, then "BM"
  QByteArray bmp;
  ASSERT_TRUE(thumb.DecodeBitmap(&bmp));
  ASSERT_EQ(bmp.size(), 8154);
  EXPECT_EQ(Le32(bmp, 2), 8154u);  // file size
  EXPECT_EQ(Le32(bmp, 6), 0u);     // reserved
  EXPECT_EQ(Le32(bmp, 10), 54u);   // pixel offset
  EXPECT_EQ(Le32(bmp, 14), 40u);   // info header size
  EXPECT_EQ(Le32(bmp, 18), 60u);
  EXPECT_EQ(Le32(bmp, 22), 45u);   // bottom-up
  EXPECT_EQ(Le32(bmp, 26), 1u | (24u << 16));  // planes, bits
  EXPECT_EQ(Le32(bmp, 30), 0u);    // no compression
  EXPECT_EQ(Le32(bmp, 34), 8100u);
  // The last row of the file is the top row of the picture, blue first.
  EXPECT_EQ(uint8_t(bmp[54 + 44 * 180 + 0]), 255);
  EXPECT_EQ(uint8_t(bmp[54 + 44 * 180 + 2]), 0);
  // Decoding gives the same pixels back.
  QImage back;
  ASSERT_TRUE(thumb.GetPicture(&back));
  ASSERT_EQ(back.size(), QSize(60, 45));
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(back.pixelColor(x, y), src.pixelColor(x, y)) << x << "," << y;
}

TEST(ClipImage, EncodingAndInvalidTextsFallBackToGrey) {
  SClipImage t;
  t.EncodeBitmap("abc");
  EXPECT_EQ(t.Text, "0001616263");
  const QColor grey(80, 86, 80);
  for (const char* text : {"", "0001", "0002616263", "000161626", "0001616a63", "00016162zz"}) {
    SCOPED_TRACE(text);
    SClipImage bad;
    bad.Text = text;
    QImage pic;
    ASSERT_TRUE(bad.GetPicture(&pic));
    EXPECT_EQ(pic.size(), QSize(60, 45));
    EXPECT_EQ(pic.pixelColor(0, 0), grey);
    EXPECT_EQ(pic.pixelColor(59, 44), grey);
  }
  // The bytes before a bad digit are kept in the stream.
  SClipImage partial;
  partial.Text = "00016162x3";
  QByteArray out;
  EXPECT_FALSE(partial.DecodeBitmap(&out));
  EXPECT_EQ(out, "ab");
  // A picture that cannot be made keeps the old text.
  EXPECT_FALSE(t.MakeFromGraphic(nullptr, nullptr, 0));
  EXPECT_EQ(t.Text, "0001616263");
}

TEST(ClipImage, PackedDibWithAPaletteGetsItsFileHeader) {
  // An 8-bit 4 x 2 DIB using 16 colours.
  QByteArray dib;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) dib.append(char((v >> (8 * i)) & 0xFF));
  };
  put32(40);
  put32(4);
  put32(2);
  dib.append(char(1)).append(char(0)).append(char(8)).append(char(0));
  put32(0);
  put32(8);  // image size
  put32(0);
  put32(0);
  put32(16);  // used colours
  put32(0);
  for (int i = 0; i < 16; ++i) put32(i == 3 ? 0x00FF0000u : 0x00000000u);  // colour 3 is red
  for (int i = 0; i < 8; ++i) dib.append(char(3));
  const QByteArray file = BmpFileFromPackedDib(reinterpret_cast<const uint8_t*>(dib.constData()), dib.size());
  ASSERT_EQ(file.size(), 14 + dib.size());
  EXPECT_EQ(Le32(file, 10), 64u + 40u + 14u);
  EXPECT_EQ(Le32(file, 2), 64u + 40u + 8u + 14u);
  SClipImage t;
  ASSERT_TRUE(t.MakeFromGraphic(nullptr, reinterpret_cast<const uint8_t*>(dib.constData()), dib.size()));
  QImage pic;
  ASSERT_TRUE(t.GetPicture(&pic));
  EXPECT_EQ(pic.pixelColor(30, 22), QColor(255, 0, 0));
  // A DIB shorter than its header is refused.
  EXPECT_FALSE(t.MakeFromGraphic(nullptr, reinterpret_cast<const uint8_t*>(dib.constData()), 20));
}

TEST(ClipBoard, CopyCutAndPasteRoundTrip) {
  SClipList list;
  for (int i = 0; i < 3; ++i) {
    auto* c = new SClipItem;
    c->SetFileName(QStringLiteral("/media/Clip%1.mkv").arg(i));
    c->SetMediaL(4);
    c->SetMediaT(9);
    c->SetMediaE(6);
    c->SetCodeVS(-100 - i);
    c->SetKeyVS(1);
    c->SetV_FPS(25000);
    c->SetC_MT1(0x300);
    c->SetU_Codecs("h264;aac");
    c->SetTotalTime(9000);
    c->SetStartTime(1000 * i);
    c->SetEndTime(1000 * i + 500);
    c->SetThumbnailText("0001616263");
    ASSERT_TRUE(list.Add(c));
  }
  list.SelectOnly(list.GetItem(0));
  list.SelectRange(list.GetItem(1));

  // Cut: copies of the selected clips, then the clips go.
  SOrveCBoard board;
  for (int i = 0; i < list.GetCount(); ++i)
    if (list.GetItem(i)->Selected()) board.Add(list.GetItem(i));
  list.DeleteSelected();
  ASSERT_EQ(board.GetCount(), 2);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(board.GetItem(-1), nullptr);
  EXPECT_EQ(board.GetItem(2), nullptr);
  EXPECT_EQ(board.GetItem(1)->StartTime, 1000);  // the record outlives the clip

  // Paste before the remaining clip, twice (the clipboard keeps its records).
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < board.GetCount(); ++i) ASSERT_TRUE(list.Insert(board.MakeClip(i), list.GetItem(list.GetCount() - 1)));
  ASSERT_EQ(list.GetCount(), 5);
  for (int i = 0; i < 4; ++i) {
    const SClipItem* c = list.GetItem(i);
    const int src = i % 2;
    EXPECT_EQ(c->FileName(), QStringLiteral("/media/Clip%1.mkv").arg(src));
    EXPECT_EQ(c->CodeVS(), -100 - src);
    EXPECT_EQ(c->StartTime(), 1000 * src);
    EXPECT_EQ(c->Duration(), 500);
    EXPECT_EQ(c->C_MT1(), 0x300);
    EXPECT_EQ(c->U_Codecs(), "h264;aac");
    EXPECT_EQ(c->ThumbnailText(), "0001616263");
    EXPECT_FALSE(c->Selected());
  }
  // File names match exactly: another letter case is another file here.
  SClipItem probe;
  probe.SetFileName("/media/clip0.mkv");
  EXPECT_FALSE(board.ContainsFile(&probe));
  probe.SetFileName("/media/Clip1.mkv");
  EXPECT_TRUE(board.ContainsFile(&probe));
  EXPECT_FALSE(board.ContainsFile(nullptr));
  board.Clear();
  EXPECT_EQ(board.GetCount(), 0);
  EXPECT_EQ(board.MakeClip(0), nullptr);
}

}  // namespace
}  // namespace orv
