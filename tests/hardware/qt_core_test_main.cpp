#include <gtest/gtest.h>

#include <QCoreApplication>

// The gateway's timers and port notices need an event loop, nothing more.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
