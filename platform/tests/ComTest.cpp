/*
 * Checks GUID text in both directions, a few HRESULT values and the life of a reference-counted
 * object. Counted passes AddRef and Release on to RefCounted and deletes itself at zero; its
 * destructor sets a flag that lives outside the object, so the test sees the deletion without
 * touching freed memory.
 */
#include "platform/Com.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(Guid, RoundTripsThroughRegistryText) {
  const GUID g{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  const std::string text = GuidToString(g);
  EXPECT_EQ(text, "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  GUID back{};
  ASSERT_TRUE(GuidFromString(text, &back));
  EXPECT_EQ(back, g);
  ASSERT_TRUE(GuidFromString("12345678-9abc-def0-0123-456789abcdef", &back));
  EXPECT_EQ(back, g);
}

TEST(Guid, RejectsMalformedText) {
  GUID g{};
  // After the empty forms come a digit that is not hexadecimal, a wrong separator, a missing
  // closing brace and one digit too many.
  for (const char* bad : {"", "{}", "{12345678-9ABC-DEF0-0123-456789ABCDEG}", "{12345678x9ABC-DEF0-0123-456789ABCDEF}",
                          "{12345678-9ABC-DEF0-0123-456789ABCDEF", "12345678-9ABC-DEF0-0123-456789ABCDEF0"}) {
    EXPECT_FALSE(GuidFromString(bad, &g)) << bad;
  }
}

TEST(HResult, KeepsWindowsValues) {
  EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_TRUE(FAILED(E_POINTER));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

class Counted : public IUnknown, public RefCounted {
 public:
  explicit Counted(bool* gone) : gone_(gone) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override {
    const uint32_t n = ReleaseImpl();
    // The count is already in n, so returning it does not touch the deleted object.
    if (n == 0) delete this;
    return n;
  }

 private:
  ~Counted() override { *gone_ = true; }
  bool* gone_;
};

TEST(RefCount, DeletesAtZeroAndSafeReleaseClears) {
  bool gone = false;
  IUnknown* p = new Counted(&gone);
  void* q = nullptr;
  ASSERT_EQ(p->QueryInterface(IID_IUnknown, &q), S_OK);
  // Creation and QueryInterface hold one reference each, so this release goes from 2 to 1.
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_FALSE(gone);
  SafeRelease(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace orv
