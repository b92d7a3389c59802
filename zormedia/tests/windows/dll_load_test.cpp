// zormedia.dll loaded at run time, as callers in other languages use it:
// LoadLibrary by file name, then GetProcAddress by the undecorated name of
// every export. This program does not link the import library.
#include "zor_export_names.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

namespace {

struct Library {
  HMODULE module = LoadLibraryW(L"zormedia.dll");
  ~Library() {
    if (module) FreeLibrary(module);
  }
};

TEST(ZorDllLoad, EveryExportResolvesByItsPlainName) {
  Library lib;
  ASSERT_NE(lib.module, nullptr) << "LoadLibrary failed: " << GetLastError();
  for (const char* name : kZorExportNames)
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(lib.module, name)), nullptr) << name;
  // A stdcall-style or C++ name must not be what the caller has to ask for.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib.module, "_zor_open")), nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib.module, "zor_open@8")), nullptr);
}

TEST(ZorDllLoad, CallsThroughLoadedPointersWork) {
  Library lib;
  ASSERT_NE(lib.module, nullptr);
  using Alloc = void* (*)();
  using Free = void (*)(void*);
  using Create = int32_t (*)(void*, const char*);
  using Close = int32_t (*)(void*);
  const auto alloc =
      reinterpret_cast<Alloc>(reinterpret_cast<void*>(GetProcAddress(lib.module, "zor_handle_alloc")));
  const auto free_ =
      reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(lib.module, "zor_handle_free")));
  const auto create =
      reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(lib.module, "zor_create")));
  const auto close =
      reinterpret_cast<Close>(reinterpret_cast<void*>(GetProcAddress(lib.module, "zor_close")));
  ASSERT_TRUE(alloc && free_ && create && close);
  void* h = alloc();
  ASSERT_NE(h, nullptr);
  // A name that is not UTF-8 cannot be created: status 1, and the handle
  // stays usable.
  EXPECT_EQ(create(h, "\xFF.zor"), 1);
  EXPECT_EQ(close(h), 0);
  free_(h);
}

} // namespace
