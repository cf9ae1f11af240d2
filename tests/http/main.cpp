// Test program entry: the HTTP transport is set up once for the process, as the tool's own main
// does.
#include <gtest/gtest.h>

#include "http/http.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const tovik::HttpSetup http;
    return RUN_ALL_TESTS();
}
