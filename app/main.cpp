#include "app/form1.h"
#include "platform/messagebox.h"
#include "app/messageboxes.h"
#include "directory/thupdate.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    // No display name: Qt appends it to the title of every window, and the
    // boxes' captions ("Erro", "Quindral") must read exactly as they are.
    QApplication::setApplicationName(QStringLiteral("Quindral"));
    // The icon of the desktop entry, built in (dist/CMakeLists.txt) so that a
    // run from the build folder shows it too; on Wayland the desktop file's
    // name is what ties the window to that entry.
    QIcon Icon;
    for (const int Size : {16, 24, 32, 48, 64, 128, 256})
        Icon.addFile(QStringLiteral(":/icons/%1x%1/net.lobrix.quindral.png").arg(Size));
    QApplication::setWindowIcon(Icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("net.lobrix.quindral"));

    int Result = 0;
    {
        TForm1 Form1;
        InstallMessageBoxes(&Form1);
        Form1.show();
        Result = QApplication::exec();
        // The uploads of the last test confirm and delete their files before
        // the program ends, the window already gone; each connection bounds
        // its own wait.
        if (Form1.Run.IsWindingUp()) {
            QEventLoop WindingUp;
            QObject::connect(&Form1.Run, &TSpeedTest::WoundUp, &WindingUp, &QEventLoop::quit);
            WindingUp.exec();
        }
        // Ends any directory fetch still running before the window it would
        // report to goes away; its hand-overs then do nothing.
        thupdate::Shutdown();
    } // the window releases its test's connections here
    SetMessageBoxHandler(nullptr);
    return Result;
}
