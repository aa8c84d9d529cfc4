#pragma once

#include "speedtest/testsession.h"
#include "speedtest/testsessionlistener.h"
#include "speedtest/testsettings.h"
#include "speedtest/windupoutcome.h"

#include <QObject>
#include <QTimer>

// A connection that needs no server: it logs in at once, then counts the
// bytes the test says it moved. An upload takes a while to wind up, as a
// real one waits for the server's word; a download goes at once.
class TScriptedSession : public QObject, public TTestSession
{
public:
    static constexpr int WindUpMs = 3000;

    TTransferDirection Direction = TTransferDirection::Download;
    bool Transferring = false;
    bool WindingUp = false;

    void Start(TTestSessionListener &Listener, const TTestSettings &Settings, const TSessionShared &) override
    {
        m_listener = &Listener;
        Direction = Settings.Direction;
        QTimer::singleShot(0, this, [this] {
            m_listener->SessionConnected(*this);
            m_listener->SessionReady(*this);
        });
    }
    int64_t ByteCount() const override { return m_bytes; }
    int DataHandle() const override { return -1; }
    void StartTransfer() override { Transferring = true; }
    void WindUp(std::function<void(const TWindUpOutcome &)> Done) override
    {
        WindingUp = true;
        QTimer::singleShot(Direction == TTransferDirection::Upload ? WindUpMs : 0, this,
                           [this, Done = std::move(Done)] { Done(TWindUpOutcome::Counted(m_bytes)); });
    }
    void Reopen() override {}

    void Move(int64_t Bytes)
    {
        m_bytes += Bytes;
        m_listener->SessionFirstByte(*this);
        m_listener->SessionDataArrived(*this);
    }

    // The transfer ends by itself, as a download whose file has all come.
    void Finish() { m_listener->SessionEnded(*this, TConnectionState::Done); }

private:
    TTestSessionListener *m_listener = nullptr;
    int64_t m_bytes = 0;
};
