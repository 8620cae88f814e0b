/*
 * Checks clip values and the bookkeeping of a clip list with no view controls attached: order,
 * total time, modified flag, focus, selection range and active clip. Clips come from a small
 * factory and go to a list as raw pointers, and a second helper reads the order back as file
 * names. State carries over within a test, so later expectations depend on the earlier calls. The
 * modified flag is cleared before a step whose effect on it is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/ClipItem.h"
#include "project/ClipList.h"

namespace orv {
namespace {

// The clip starts outside any list, which Add and Insert require. The tests hand it over and do
// not delete it themselves.
SClipItem* NewClip(const QString& file, int32_t start, int32_t end) {
  auto* c = new SClipItem;
  c->SetFileName(file);
  c->SetStartTime(start);
  c->SetEndTime(end);
  return c;
}

// Keeps list order and repeated names, so one comparison checks both the order and the count.
std::vector<QString> Names(const SClipList& list) {
  std::vector<QString> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetItem(i)->FileName());
  return out;
}

TEST(ClipItem, AssignCopiesValuesButNotFlagsOrList) {
  SClipItem src;
  // The numbers set here all differ, so a getter returning a neighbour's value would fail below.
  src.SetFileName("/media/a b.mkv");
  src.SetMediaL(4);
  src.SetMediaT(9);
  src.SetMediaE(6);
  src.SetCodeVS(-12345);
  src.SetKeyVS(1);
  src.SetV_FPS(25000);
  src.SetC_MT1(0x1FF);
  src.SetU_Codecs("h264;aac");
  src.SetTotalTime(60000);
  src.SetStartTime(1000);
  src.SetEndTime(5000);
  src.SetThumbnailText("0001ABCD");
  // Both flags are set on the source so that false in the copy shows they were left out.
  src.SetSelected(true);
  src.SetActive(true);
  SClipList list;
  ASSERT_TRUE(list.Add(NewClip("x", 0, 1)));

  SClipItem dst;
  dst.Assign(&src);
  EXPECT_EQ(dst.FileName(), "/media/a b.mkv");
  EXPECT_EQ(dst.MediaL(), 4);
  EXPECT_EQ(dst.MediaT(), 9);
  EXPECT_EQ(dst.MediaE(), 6);
  EXPECT_EQ(dst.CodeVS(), -12345);
  EXPECT_EQ(dst.KeyVS(), 1);
  EXPECT_EQ(dst.V_FPS(), 25000);
  EXPECT_EQ(dst.C_MT1(), 0x1FF);
  EXPECT_EQ(dst.U_Codecs(), "h264;aac");
  EXPECT_EQ(dst.TotalTime(), 60000);
  EXPECT_EQ(dst.StartTime(), 1000);
  EXPECT_EQ(dst.EndTime(), 5000);
  EXPECT_EQ(dst.Duration(), 4000);
  EXPECT_EQ(dst.ThumbnailText(), "0001ABCD");
  EXPECT_FALSE(dst.Selected());
  EXPECT_FALSE(dst.Active());
  EXPECT_EQ(dst.OwnerList(), nullptr);

  dst.Assign(nullptr);  // ignored
  EXPECT_EQ(dst.EndTime(), 5000);
}

TEST(ClipItem, DurationFollowsBothSetters) {
  SClipItem c;
  c.SetStartTime(3000);  // end still 0: negative until the end is set
  EXPECT_EQ(c.Duration(), -3000);
  c.SetEndTime(7500);
  EXPECT_EQ(c.Duration(), 4500);
  c.SetEndTime(1000);  // an end before the start keeps a negative length
  EXPECT_EQ(c.Duration(), -2000);
}

TEST(ClipList, OrderTotalAndModifiedEvents) {
  SClipList list;
  int modifiedChanges = 0, changes = 0;
  list.OnModifiedChange = [&](SClipList*) { ++modifiedChanges; };
  list.OnChange = [&](SClipList*) { ++changes; };

  SClipItem* a = NewClip("/m/a.mp4", 0, 4000);
  SClipItem* c = NewClip("/m/c.mp4", 1000, 7000);
  ASSERT_TRUE(list.Add(a));
  ASSERT_TRUE(list.Add(c));
  SClipItem* b = NewClip("/m/b.mp4", 500, 1500);
  // The second argument is the clip to insert in front of, so b takes index 1 and c moves to 2.
  ASSERT_TRUE(list.Insert(b, c));
  EXPECT_EQ(Names(list), (std::vector<QString>{"/m/a.mp4", "/m/b.mp4", "/m/c.mp4"}));
  EXPECT_EQ(list.TotalTime(), 4000 + 1000 + 6000);
  EXPECT_EQ(list.IndexOf(b), 1);
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_TRUE(list.Modified());
  EXPECT_EQ(modifiedChanges, 1);  // false -> true once
  EXPECT_EQ(changes, 3);          // every SetModified

  // A clip that already belongs to a list cannot be taken again.
  EXPECT_FALSE(list.Add(a));
  EXPECT_FALSE(list.Add(nullptr));

  // The copy goes in front and the original is returned: b moves from index 1 to 2, and the total
  // grows by its 1000 to 12000.
  EXPECT_EQ(list.Duplicate(b), b);
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list.IndexOf(b), 2);
  EXPECT_EQ(list.GetItem(1)->FileName(), "/m/b.mp4");
  EXPECT_NE(list.GetItem(1), b);
  EXPECT_EQ(list.TotalTime(), 12000);

  // Clearing the flag is the second change and the removal, which sets it again, is the third.
  list.SetModified(false);
  list.Remove(list.GetItem(1));
  EXPECT_EQ(list.TotalTime(), 11000);
  EXPECT_EQ(modifiedChanges, 3);

  // Totals are 64-bit: two long clips exceed 32 bits together.
  SClipList big;
  // This length alone is 4000000000, above the signed 32-bit limit of 2147483647, so the
  // subtraction has to be widened as well as the sum.
  big.Add(NewClip("/m/x", -2000000000, 2000000000));
  big.Add(NewClip("/m/y", 0, 2000000000));
  EXPECT_EQ(big.TotalTime(), 6000000000LL);
}

TEST(ClipList, DeleteMovesFocusAndForgetsAnchorAndActive) {
  SClipList list;
  SClipItem* a = NewClip("/m/a", 0, 1);
  SClipItem* b = NewClip("/m/b", 0, 1);
  SClipItem* c = NewClip("/m/c", 0, 1);
  list.Add(a);
  list.Add(b);
  list.Add(c);
  std::vector<SClipItem*> activeSeen;
  // Records each notification in order; deleting the active clip must report nullptr after c.
  list.OnActiveClipChange = [&](SClipList*, SClipItem* clip) { activeSeen.push_back(clip); };

  list.SetFocusedClip(c);
  list.SelectOnly(c);
  list.SetActiveClip(c);
  list.Delete(2);  // the focused last clip: focus goes to the one before it
  EXPECT_EQ(list.FocusedClip(), b);
  EXPECT_TRUE(b->Focused());
  EXPECT_EQ(list.AnchorClip(), nullptr);
  EXPECT_EQ(list.ActiveClip(), nullptr);
  EXPECT_EQ(activeSeen, (std::vector<SClipItem*>{c, nullptr}));

  // The list is now a, b, so deleting index 0 has a following clip to take the focus.
  list.SetFocusedClip(a);
  list.Delete(0);  // focus goes to the next clip
  EXPECT_EQ(list.FocusedClip(), b);
  list.Delete(0);  // the only clip: no focus remains
  EXPECT_EQ(list.FocusedClip(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  list.Delete(0);  // outside the list: nothing
}

TEST(ClipList, RangeSelectionFromAnchorOrFocus) {
  SClipList list;
  std::vector<SClipItem*> c;
  for (int i = 0; i < 5; ++i) {
    c.push_back(NewClip(QString("/m/%1").arg(i), 0, 1000));
    list.Add(c.back());
  }
  list.SelectRange(c[1]);  // no anchor yet: selects just that clip
  EXPECT_EQ(list.GetSelectedCount(), 1);
  EXPECT_EQ(list.AnchorIndex(), 1);
  // The range includes both ends: anchor 1 to clip 3 selects three clips, and the anchor stays
  // put.
  list.SelectRange(c[3]);
  EXPECT_EQ(list.GetSelectedCount(), 3);
  EXPECT_TRUE(c[2]->Selected());
  EXPECT_EQ(list.AnchorClip(), c[1]);

  // After a plain click the anchor index is gone; shift-click ranges from the
  // focused clip when it is selected.
  list.SelectOnly(c[4]);
  list.SetFocusedClip(c[4]);
  EXPECT_EQ(list.AnchorIndex(), -1);
  // The new range replaces the old selection and runs from the focused c[4] down to c[2].
  list.SelectRange(c[2]);
  EXPECT_FALSE(c[1]->Selected());
  EXPECT_TRUE(c[2]->Selected() && c[3]->Selected() && c[4]->Selected());
  EXPECT_EQ(list.AnchorClip(), c[2]);

  list.MoveFocus(false, true);  // from c[4] back to c[3], extending
  EXPECT_EQ(list.FocusedClip(), c[3]);

  // The anchor index and AnchorClip differ here: the index is 4 while the clip is c[2]. A range
  // from c[2] to c[3] would also leave three clips, so the position of c[2] is what tells the two
  // apart.
  list.DeleteSelected();
  EXPECT_EQ(list.GetCount(), 3);  // the range now runs from the anchor index (c4) to c3
  EXPECT_EQ(list.IndexOf(c[2]), 2);
  list.ClearSelection();
  EXPECT_EQ(list.GetSelectedCount(), 0);
  EXPECT_EQ(list.AnchorClip(), nullptr);
}

TEST(ClipList, FileNamesCompareExactly) {
  SClipList list;
  list.Add(NewClip("/m/Movie.mkv", 0, 1));
  // Differs from its neighbours only in the case of one letter, so a lookup that ignored case
  // would stop at index 0.
  list.Add(NewClip("/m/movie.mkv", 0, 1));
  list.Add(NewClip("/m/Movie.mkv", 5, 9));
  EXPECT_EQ(list.FindByFileName("/m/movie.mkv"), list.GetItem(1));
  list.SetModified(false);
  // Both entries with this exact name change, not just the first.
  list.RenameFile("/m/Movie.mkv", "/m/Film.mkv");
  EXPECT_EQ(Names(list), (std::vector<QString>{"/m/Film.mkv", "/m/movie.mkv", "/m/Film.mkv"}));
  EXPECT_TRUE(list.Modified());
  list.SetModified(false);
  // A rename that matches nothing must leave the cleared flag alone.
  list.RenameFile("/m/none.mkv", "/m/x.mkv");
  EXPECT_FALSE(list.Modified());
  list.DeleteByFileName("/m/Film.mkv");
  EXPECT_EQ(Names(list), (std::vector<QString>{"/m/movie.mkv"}));
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.TotalTime(), 0);
}

}  // namespace
}  // namespace orv
