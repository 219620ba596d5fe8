#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  // Time stamps in expectations are written in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
