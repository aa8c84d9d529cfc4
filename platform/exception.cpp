/*
 * Holds an exception's text twice, as QString and as UTF-8, so that the pointer what() returns
 * stays valid while the exception lives, and formats exceptions for failure lines.
 */
#include "platform/exception.h"

Exception::Exception(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

QString ExceptionMessage(const std::exception &E)
{
    if (const auto *Ours = dynamic_cast<const Exception *>(&E))
        return Ours->Message();
    return QString::fromLocal8Bit(E.what());
}

QString ExceptionDescription(const std::exception &E)
{
    const auto *Ours = dynamic_cast<const Exception *>(&E);
    return (Ours ? Ours->ClassName() : QStringLiteral("Exception")) + QStringLiteral(": ") + ExceptionMessage(E);
}
