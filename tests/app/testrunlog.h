#pragma once

// Reading a test run off the main window: starting it, its log and its
// per-connection list. Shared by the tests that drive whole runs.

#include "app/form1.h"

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStringList>

namespace TestRun {

// Types the address into ComboBox1, sets SpinEdit1 (the connection count)
// and presses Button1 ("&Iniciar").
inline void Start(TForm1 &Form, const QString &Address, int Count)
{
    Form.ComboBox1->setEditText(Address);
    Form.SpinEdit1->setValue(Count);
    Form.Button1Click();
}

// The log (Memo1), one entry a line.
inline QStringList LogLines(const TForm1 &Form)
{
    return Form.Memo1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

// True once connection N has received its QUIT reply.
inline bool HasQuit(const QStringList &Lines, int N)
{
    return !Lines.filter(QRegularExpression(QStringLiteral("^Ligação %1: < 221").arg(N))).isEmpty();
}

// How many of connections 1..Count have received their QUIT reply.
inline int QuitCount(const TForm1 &Form, int Count)
{
    const QStringList Lines = LogLines(Form);
    int Quit = 0;
    for (int N = 1; N <= Count; ++N)
        Quit += HasQuit(Lines, N);
    return Quit;
}

// True once every connection has received its QUIT reply and is idle.
inline bool AllQuit(const TForm1 &Form, int Count)
{
    return QuitCount(Form, Count) == Count;
}

// One connection's log with multi-line replies folded into their final line:
// "< 230-Welcome" "<  text" "< 230 Done" reads "< 230". Commands stay whole,
// data-path notes become "!". A 125 opens a transfer just as a 150 does, so
// it reads "< 150".
inline QStringList Course(const QStringList &Lines, int N)
{
    const QString Prefix = QStringLiteral("Ligação %1: ").arg(N);
    static const QRegularExpression FinalReply(QStringLiteral("^< (\\d\\d\\d)( |$)"));
    QStringList Result;
    for (const QString &Line : Lines) {
        if (!Line.startsWith(Prefix))
            continue;
        const QString Msg = Line.mid(Prefix.size());
        if (Msg.startsWith(QLatin1String("> ")))
            Result << Msg;
        else if (Msg.startsWith(QLatin1String("! ")))
            Result << QStringLiteral("!");
        else if (const auto M = FinalReply.match(Msg); M.hasMatch())
            Result << QStringLiteral("< ") + (M.captured(1) == QLatin1String("125") ? QStringLiteral("150")
                                                                                     : M.captured(1));
    }
    return Result;
}

// The whole course of an anonymous download of <directory>/<file> from a
// server that asks for a password; over IPv6 passive mode is EPSV.
inline QStringList WholeCourse(const QString &Directory, const QString &File, bool Ipv6 = false)
{
    QStringList Course{"< 220", "> USER anonymous", "< 331", "> PASS ***", "< 230"};
    if (!Directory.isEmpty())
        Course << QStringLiteral("> CWD ") + Directory << QStringLiteral("< 250");
    Course << "> TYPE I" << "< 200";
    if (Ipv6)
        Course << "> EPSV" << "< 229";
    else
        Course << "> PASV" << "< 227";
    Course << QStringLiteral("> RETR ") + File << "< 150"
           << "< 226" << "!" << "> QUIT" << "< 221";
    return Course;
}

inline QStringList ListLines(const TForm1 &Form)
{
    QStringList Lines;
    for (int i = 0; i < Form.ListBox1->count(); ++i)
        Lines << Form.ListBox1->item(i)->text();
    return Lines;
}

} // namespace TestRun
