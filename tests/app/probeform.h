#pragma once

#include "app/form1.h"
#include "probeftpclient.h"
#include "speedtest/ftptestsession.h"

#include <QList>
#include <functional>

// The main window with connections that go nowhere and no directory fetch.
class TProbeForm : public TForm1
{
public:
    TProbeForm() : TForm1(QString())
    {
        Run.SetSessionFactory([this] {
            auto *Client = new TProbeFtpClient(this);
            Client->OnOpen = OnOpen;
            Created << Client;
            return new TFtpTestSession(Client);
        });
    }

    QList<TProbeFtpClient *> Created; // every connection made, in order
    std::function<void(TProbeFtpClient *)> OnOpen;

    TFtpTestSession *Session(int N) const { return static_cast<TFtpTestSession *>(Run.Sessions().at(N - 1)); }
    TProbeFtpClient *Probe(int N) const { return static_cast<TProbeFtpClient *>(Session(N)->Client()); }
};
