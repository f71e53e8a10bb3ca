// Shared test entry point: a detached task that dies with an exception
// nobody caught fails the test that spawned it instead of vanishing.
#include <gtest/gtest.h>

#include "core/async.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  quolt::detail::unhandledHook() = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      ADD_FAILURE() << "detached task ended with an uncaught exception: " << ex.what();
    } catch (...) {
      ADD_FAILURE() << "detached task ended with an uncaught non-standard exception";
    }
  };
  return RUN_ALL_TESTS();
}
