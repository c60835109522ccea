#include <gtest/gtest.h>

#include "Common/Foundation/MainThread.h"
#include "Common/Foundation/StartUp.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qz::SetMainThread();
    qz::FoundationStartUp();
    const int rc = RUN_ALL_TESTS();
    qz::FoundationShutDown();
    return rc;
}
