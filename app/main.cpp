#include "app/form1.h"
#include "platform/messagebox.h"
#include "app/messageboxes.h"
#include "directory/thupdate.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quindral"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quindral"));

    int Result = 0;
    {
        TForm1 Form1;
        InstallMessageBoxes(&Form1);
        Form1.show();
        Result = QApplication::exec();
        // Ends any directory fetch still running before the window it would
        // report to goes away; its hand-overs then do nothing.
        thupdate::Shutdown();
    } // the window releases FtpClients here
    SetMessageBoxHandler(nullptr);
    return Result;
}
