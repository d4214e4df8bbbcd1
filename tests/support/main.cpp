/*
 * Sets up the HTTP layer once, before GoogleTest reads its flags and runs the tests.
 */
#include <gtest/gtest.h>

#include "services/http_transport.hpp"

int main(int argc, char** argv) {
  corvane::http_global_init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
