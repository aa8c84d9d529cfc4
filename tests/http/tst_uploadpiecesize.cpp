// The size of an upload's chunks from the acknowledged rate: readings in,
// the next chunk's payload out, with literal figures.
#include "http/uploadpiecesize.h"

#include <QTest>

using TReading = QPair<qint64, qint64>; // ms, acknowledged bytes

class TstUploadPieceSize : public QObject
{
    Q_OBJECT

private slots:
    void next_data()
    {
        QTest::addColumn<QList<TReading>>("readings");
        QTest::addColumn<qint64>("next");

        QTest::newRow("nothing measured: the least") << QList<TReading>{} << qint64(65536);
        QTest::newRow("one reading: the least") << QList<TReading>{{0, 0}} << qint64(65536);
        QTest::newRow("a window not yet whole") << QList<TReading>{{0, 0}, {49, 50000000}} << qint64(65536);
        QTest::newRow("1 MB/s: 50 KB, the least") << QList<TReading>{{0, 0}, {100, 100000}} << qint64(65536);
        QTest::newRow("10 MB/s: 500 KB, down to 256 KiB") << QList<TReading>{{0, 0}, {50, 500000}} << qint64(262144);
        QTest::newRow("just over 1 MiB worth") << QList<TReading>{{0, 0}, {50, 1048600}} << qint64(1048576);
        QTest::newRow("1 GB/s: the most") << QList<TReading>{{0, 0}, {50, 50000000}} << qint64(4194304);
        QTest::newRow("the window starts at the first reading")
            << QList<TReading>{{1000, 7000000}, {1100, 8000000}} << qint64(262144);
        QTest::newRow("the rate falls: the size follows")
            << QList<TReading>{{0, 0}, {50, 50000000}, {100, 50500000}} << qint64(262144);
        QTest::newRow("a reading inside the next window changes nothing")
            << QList<TReading>{{0, 0}, {50, 50000000}, {60, 50000000}} << qint64(4194304);
        QTest::newRow("nothing acknowledged in a window: the least")
            << QList<TReading>{{0, 0}, {50, 50000000}, {150, 50000000}} << qint64(65536);
    }

    void next()
    {
        QFETCH(QList<TReading>, readings);
        QFETCH(qint64, next);
        TUploadPieceSize Size;
        for (const TReading &Reading : readings)
            Size.Note(Reading.second, Reading.first);
        QCOMPARE(Size.Next(), next);
    }
};

QTEST_GUILESS_MAIN(TstUploadPieceSize)
#include "tst_uploadpiecesize.moc"
