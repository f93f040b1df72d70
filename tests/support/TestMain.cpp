#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // The user's own settings never reach a test, nor do tests write there: a
    // configuration folder of this process's own, removed at its end.
    QTemporaryDir config(QDir::tempPath() + QStringLiteral("/kwconfig-XXXXXX"));
    if (config.isValid()) setenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData(), 1);
    // Likewise the send log and the send lock.
    QTemporaryDir state(QDir::tempPath() + QStringLiteral("/kwstate-XXXXXX"));
    if (state.isValid()) setenv("XDG_STATE_HOME", QFile::encodeName(state.path()).constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
