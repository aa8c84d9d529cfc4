#pragma once

#include "app/form1.h"
#include "probeftpclient.h"

#include <QList>
#include <functional>

// The main window with connections that go nowhere and no directory fetch.
class TProbeForm : public TForm1
{
public:
    TProbeForm() : TForm1(QString()) {}

    QList<TProbeFtpClient *> Created; // every connection made, in order
    std::function<void(TProbeFtpClient *)> OnOpen;

    TProbeFtpClient *Probe(int N) const { return static_cast<TProbeFtpClient *>(FtpClients.at(N - 1)); }

protected:
    TFtpClient *CreateFtpClient() override
    {
        auto *Client = new TProbeFtpClient(this);
        Client->OnOpen = OnOpen;
        Created << Client;
        return Client;
    }
};
