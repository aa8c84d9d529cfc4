#pragma once

#include "platform/socketbinding.h"
#include "platform/socketfamily.h"
#include "speedtest/connectioncount.h"
#include "speedtest/stoprule.h"
#include "speedtest/testaddress.h"
#include "speedtest/transferdirection.h"
#include "tls/tlsoptions.h"

#include <QList>
#include <optional>

// What a test is asked to do.
struct TTestSettings
{
    TTestAddress Address; // already checked with NamesTestFile
    int Connections = TConnectionCount::Default;
    TTransferDirection Direction = TTransferDirection::Download;
    bool Passive = true;  // PASV; false: PORT
    // The family of every socket of the test: its connections, their data
    // connections (passive or active) and the probes.
    TSocketFamily Family = TSocketFamily::Any;
    // Where every socket of the test leaves from: the same sockets as Family.
    TSocketBinding Binding;
    TStopRule Rule;       // past 200 MiB unless asked otherwise
    // Probe the round trip to the server while the test runs: the downloads
    // wait for the idle probes (a second at most) before they ask for the
    // file, and never past the idle bound counted from the start.
    bool MeasureLatency = false;
    // The idle round trips an earlier phase of the same test measured: this
    // phase takes none of its own and waits only for its probe's login.
    std::optional<QList<double>> IdleCarried;
    // How secure connections (ftpes://, ftps://, https://, and http:// sent on to https) check the server.
    TTlsOptions Tls;
    // A certificate that fails its check is put to whoever runs the test
    // (CertificateUnverified, once per test) instead of failing at once.
    bool AskToTrust = false;
};
