// COM basics: ids as text, BSTR texts, variants, and class creation through the machine.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/machine/machine_select.h"

namespace {

TEST(ComTest, GuidTextRoundTripsAndRejectsMalformedText) {
  GUID g{};
  ASSERT_TRUE(GuidFromString("{0006F03A-0000-0000-C000-000000000046}", g));
  EXPECT_EQ(g.Data1, 0x0006F03Au);
  EXPECT_EQ(g.Data4[0], 0xC0);
  EXPECT_EQ(g.Data4[7], 0x46);
  EXPECT_EQ(GuidToString(g), "{0006F03A-0000-0000-C000-000000000046}");
  EXPECT_FALSE(g == IID_IUnknown);
  // Each text breaks one part of the form: nothing at all, a digit short, no braces and a wrong
  // separator, and a letter that is not hexadecimal.
  for (const char* bad : {"", "{0006F03A-0000-0000-C000-00000000004}", "0006F03A+0000-0000-C000-000000000046",
                          "{0006F03A-0000-0000-C000-00000000004G}"})
    EXPECT_FALSE(GuidFromString(bad, g)) << bad;
}

TEST(ComTest, BstrKeepsItsLengthAndConvertsThroughTheAnsiCodePage) {
  platform::ScopedMachine scope;
  auto facts = scope.machine().facts();
  // The byte 0xE9 means different characters in different code pages, so the test fixes the page
  // before converting.
  facts.ansiCodePage = 1252;
  scope.machine().SetFacts(facts);
  BSTR b = BstrFromAnsi(std::string("caf\xE9", 4));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(b[3], u'\u00E9');  // é in code page 1252
  EXPECT_EQ(AnsiFromBstr(b), std::string("caf\xE9", 4));
  SysFreeString(b);
  // A null BSTR counts as an empty string, both for its length and for its text.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(AnsiFromBstr(nullptr), "");
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"x");
  // Clearing the variant also frees the string it holds, so the test does not free it separately.
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

// Lives on the test's stack, so Release only counts down and deletes nothing; refs lets the test
// see who took a reference.
struct Counted : IUnknown {
  int refs = 1;
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown) {
      *out = this;
      ++refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(ComTest, CreationNeedsAnInitialisedThreadAndARegisteredClass) {
  platform::ScopedMachine scope;
  GUID clsid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
  Counted object;
  // Starts as a non-null value, so the null check below proves that a failed creation clears the
  // output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_NOTINITIALIZED);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  platform::com::RegisterClassObject(scope.machine(), clsid,
                                     [&](REFIID riid, void** o) { return object.QueryInterface(riid, o); });
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, &object);
  // One reference from the start plus the one QueryInterface added for the caller: creation keeps
  // none for itself.
  EXPECT_EQ(object.refs, 2);
  EXPECT_EQ(OleRun(static_cast<IUnknown*>(out)), S_OK);
  // The class is registered at this point, so the error is the object's own refusal, passed on by
  // CoCreateInstance.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, &out), E_NOINTERFACE);
  {
    // Another machine does not see the class.
    platform::ScopedMachine other;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  }
  // Registering an empty factory withdraws the class, and creation fails as it did before the
  // first registration.
  platform::com::RegisterClassObject(scope.machine(), clsid, nullptr);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  CoUninitialize();
  EXPECT_THROW(ComCheck(E_FAIL), _com_error);
  try {
    ComCheck(MAPI_E_NOT_FOUND);
  } catch (const _com_error& e) {
    // The exception must carry the original code, not a general failure.
    EXPECT_EQ(e.Error(), MAPI_E_NOT_FOUND);
  }
}

}  // namespace
