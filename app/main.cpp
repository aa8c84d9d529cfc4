#include "app/form1.h"
#include "platform/messagebox.h"
#include "app/messageboxes.h"
#include "directory/thupdate.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    // No display name: Qt appends it to the title of every window, and the
    // boxes' captions ("Erro", "Quindral") must read exactly as they are.
    QApplication::setApplicationName(QStringLiteral("Quindral"));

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
