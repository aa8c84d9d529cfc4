#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The class library's exception: a message text and a class name, which the
// FTP engine quotes in its failure lines ("500 ESocketException: ...").
class Exception : public std::exception
{
public:
    explicit Exception(QString message);

    QString Message() const { return m_message; }
    virtual QString ClassName() const { return QStringLiteral("Exception"); }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The text of any exception: Message() of ours, what() of the others.
QString ExceptionMessage(const std::exception &E);
// "ClassName: message", as failure lines quote an exception ("Exception"
// stands for the class of one that is not ours).
QString ExceptionDescription(const std::exception &E);

// Raised by the socket layer; LastError of the socket holds the error number.
class ESocketException : public Exception
{
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ESocketException"); }
};
