// The desktop tests run the real window headless: one application object for the whole run.
#include <gtest/gtest.h>

#include "DeskApplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    f2fpay::desk::TDeskApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
