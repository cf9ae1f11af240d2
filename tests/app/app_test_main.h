// Test program entry for the window tests: the HTTP transport is set up once for the process,
// before Qt and any thread, as the tool's own main does; otherwise as QTEST_MAIN.
#pragma once

#include <QApplication>
#include <QTest>

#include "http/http.h"

#define TOVIK_APP_TEST_MAIN(TestObject)          \
    int main(int argc, char* argv[]) {           \
        const tovik::HttpSetup http;             \
        QApplication app(argc, argv);            \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject test;                         \
        QTEST_SET_MAIN_SOURCE_PATH               \
        return QTest::qExec(&test, argc, argv);  \
    }
