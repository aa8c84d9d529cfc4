#pragma once

#include <QObject>
#include <QStringList>

class QPlainTextEdit;

// Writes the test's log lines into the log control. A line goes in at once,
// as long as lines come at the pace of a real test; past a few dozen lines in
// one pass of the event loop the rest are gathered and go in together once
// the loop comes round, because the control spends about a tenth of a
// millisecond on every single append and a server flooding reply lines on
// ten connections would otherwise keep the window from input and timers.
// What one pass gathers is bounded too: beyond a few hundred lines only the
// newest are kept. A real test writes a few lines at a time and loses none.
class TLogAppender : public QObject
{
public:
    explicit TLogAppender(QPlainTextEdit *Log, QObject *Parent = nullptr);

    void Append(const QString &Line);
    // Everything gathered goes in now.
    void Flush();
    void Clear();

private:
    void StartPass();

    QPlainTextEdit *const m_log;
    QStringList m_gathered;
    int m_linesThisPass = 0;
    bool m_passStarted = false;
};
