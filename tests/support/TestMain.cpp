#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <ctime>

// LeakSanitizer reads this when the process ends. Fontconfig keeps its caches for the life of
// the process, allocations with no frame of ours; a test's environment cannot be relied on to
// carry a suppressions file.
extern "C" const char* __lsan_default_suppressions() {
#if defined(LUMIVANE_TESTS_DRIVE_QT_TLS)
  // Qt's TLS backend now and then leaves OpenSSL state behind at exit, inside libcrypto.
  return "leak:libfontconfig.so\nleak:libcrypto.so\nleak:libssl.so\n";
#elif defined(LUMIVANE_TESTS_DRIVE_XCB)
  // Qt's X11 platform leaves a D-Bus buffer behind at exit, inside libdbus.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
#else
  return "leak:libfontconfig.so\n";
#endif
}

#if defined(LUMIVANE_TESTS_DRIVE_XCB)
// Read by AddressSanitizer at start-up, beside the options of the environment: reports from
// inside the system's X11 keyboard library that are not ours to fix.
extern "C" const char* __asan_default_options() {
  return "suppressions=" LUMIVANE_XCB_ASAN_SUPPRESSIONS;
}
#endif

int main(int argc, char** argv) {
  // As in the program: no OpenSSL clean-up at exit, which raced the end of Qt's detached network
  // threads and freed their thread state twice.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // Time stamps in expectations are written in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
