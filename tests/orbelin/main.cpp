/*
 * Runs the GoogleTest cases with LibraryEnvironment set up around the run.
 */
#include "tests/orbelin/fixture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new orbelin_test::LibraryEnvironment);
  return RUN_ALL_TESTS();
}
