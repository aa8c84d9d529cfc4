#include "speedtest/ftptestsession.h"

#include "ftp/ftpclient.h"

int64_t TFtpTestSession::ByteCount() const
{
    return m_client->ByteCount();
}

int TFtpTestSession::DataHandle() const
{
    return m_client->DataHandle();
}

bool TFtpTestSession::StartDownload()
{
    try {
        m_client->GetAsync();
        return true;
    } catch (const std::exception &) {
        m_client->AbortAsync();
        return false;
    }
}
