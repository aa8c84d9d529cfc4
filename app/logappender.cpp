#include "app/logappender.h"

#include <QPlainTextEdit>
#include <QTimer>

namespace {

// Lines written one by one in a pass of the event loop before they are
// gathered: far above what a real test writes in one pass.
const int LinesAtOnce = 32;
// Lines gathered in one pass, the newest kept: written together they cost
// about 20 microseconds each, some 10 ms in all.
const int GatheredLimit = 512;

} // namespace

TLogAppender::TLogAppender(QPlainTextEdit *Log, QObject *Parent)
    : QObject(Parent)
    , m_log(Log)
{
}

void TLogAppender::StartPass()
{
    if (m_passStarted)
        return;
    m_passStarted = true;
    QTimer::singleShot(0, this, [this] {
        m_passStarted = false;
        Flush();
        m_linesThisPass = 0;
    });
}

void TLogAppender::Append(const QString &Line)
{
    StartPass();
    if (m_gathered.isEmpty() && m_linesThisPass < LinesAtOnce) {
        ++m_linesThisPass;
        m_log->appendPlainText(Line);
        return;
    }
    if (m_gathered.size() == GatheredLimit)
        m_gathered.removeFirst();
    m_gathered << Line;
}

void TLogAppender::Flush()
{
    if (m_gathered.isEmpty())
        return;
    m_log->appendPlainText(m_gathered.join(u'\n'));
    m_gathered.clear();
}

void TLogAppender::Clear()
{
    m_gathered.clear();
    m_log->clear();
}
