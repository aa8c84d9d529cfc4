#pragma once

// A TFtpClient for the data-path tests: it records every completion, display
// text, usage error and displayed file line, and opens to a test the few
// fields the data path keeps to itself.

#include "ftp/ftpclient.h"

#include <QEventLoop>
#include <QList>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

class DataProbe : public TFtpClient
{
public:
    struct Done
    {
        TFtpRequest RqType;
        uint16_t ErrCode;
        qsizetype DisplaysBefore; // display texts shown before this completion was delivered
    };

    DataProbe()
    {
        OnRequestDone = [this](TCustomFtpCli *, TFtpRequest RqType, uint16_t ErrCode) {
            done.append({RqType, ErrCode, displays.size()});
        };
        OnDisplay = [this](TCustomFtpCli *, QString &Msg) {
            displays.append(Msg);
            if (onDisplay)
                onDisplay(Msg);
        };
        OnError = [this](TCustomFtpCli *, QString &Msg) { errors.append(Msg); };
        OnDisplayFile = [this](TCustomFtpCli *, QString &Msg) { fileLines.append(Msg); };
    }

    // Points the component at a server on 127.0.0.1 with the settings the
    // program uses.
    void aimAt(quint16 serverPort, const QString &file, const QString &localFile = QStringLiteral("nul"))
    {
        HostName = QStringLiteral("127.0.0.1");
        Port = QString::number(serverPort);
        UserName = QStringLiteral("anonymous");
        PassWord = QStringLiteral("quindral@example.com");
        HostFileName = file;
        LocalFileName = localFile;
        SetBinary(true);
        SetPassive(true);
    }

    // Runs the event loop until `until` holds, at most timeoutMs. Unlike
    // QTest::qWaitFor, which sleeps 10 ms between rounds of events, this
    // blocks in the event loop, so a transfer runs at the speed it would in
    // the program.
    static bool waitUntil(const std::function<bool()> &until, int timeoutMs)
    {
        if (until())
            return true;
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (until())
                loop.quit();
        });
        check.start(2);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return until();
    }

    // Starts a request and waits, bounded, for one more completion; false
    // on time-out. The new completion is done.last().
    bool run(void (TCustomFtpCli::*Starter)(), int timeoutMs = 10000)
    {
        const qsizetype before = done.size();
        (this->*Starter)();
        return waitUntil([&] { return done.size() > before; }, timeoutMs);
    }

    // Logs in and sets the type: the state in which the program starts GetAsync.
    bool logIn()
    {
        return run(&TCustomFtpCli::ConnectAsync) && done.last().ErrCode == 0
               && run(&TCustomFtpCli::TypeSetAsync) && done.last().ErrCode == 0;
    }

    int countDisplays(const QString &prefix) const
    {
        int n = 0;
        for (const QString &d : displays)
            n += d.startsWith(prefix) ? 1 : 0;
        return n;
    }
    int countDone(TFtpRequest RqType) const
    {
        int n = 0;
        for (const Done &d : done)
            n += d.RqType == RqType ? 1 : 0;
        return n;
    }

    // What the data path keeps to itself.
    using TCustomFtpCli::BandwidthTimerTick;
    using TCustomFtpCli::ShowTransferStats;
    bool bandwidthPaused() const { return BandwidthPaused; }
    int64_t bandwidthCount() const { return BandwidthCount; }
    bool hasLocalStream() const { return bool(LocalStream); }
    bool discardsReceived() const { return DiscardReceived; }
    uint32_t nextDataPort() const { return NextDataPort; }
    QString passiveReply() const { return PassiveReply; }
    void setTransferBeginTick(uint32_t tick) { TransferBeginTick = tick; }
    void setByteCount(int64_t n) { FByteCount = n; }
    void setBandwidthControl(bool on) { Options[ftpBandwidthControl] = on; }

    // Makes a reply line read as something else before the engine judges it:
    // how a test turns an honest server's 227 into a hostile one.
    void rewriteReplies(std::function<void(QString &)> rewrite)
    {
        OnResponse = [this, rewrite](TCustomFtpCli *) { rewrite(FLastResponse); };
    }

    QList<Done> done;
    QStringList displays;
    QStringList errors;
    QStringList fileLines;
    std::function<void(const QString &)> onDisplay;
};
