#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests of the core run with a Qt event loop available, as the program has one.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
