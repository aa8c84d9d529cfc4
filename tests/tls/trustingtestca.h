#pragma once

#include "testca.h"
#include "tls/tlscontext.h"

#include <QFile>

#include <memory>

// TLS settings that trust the test CA and nothing else, for tests that open
// secure connections to servers holding its certificates. The CA is made on
// first use; null, with the reason in `error`, when it cannot be.
inline std::shared_ptr<TTlsContext> TrustingTestCa(TestCa &ca, QString &error)
{
    if (ca.dir().isEmpty() || !QFile::exists(ca.caFile())) {
        if (!ca.create()) {
            error = ca.errorString();
            return nullptr;
        }
    }
    TTlsOptions options;
    options.CaFile = ca.caFile();
    return TTlsContext::Create(options, error);
}
