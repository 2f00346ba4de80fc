#include <gtest/gtest.h>

#include <QCoreApplication>

// The clock's tick timer needs an event loop, nothing more.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
