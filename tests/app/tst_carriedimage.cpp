/*
 * Checks that the extracted firmware image matches the fingerprint built into the program, and
 * that a changed or missing image is refused with a reason. initTestCase() extracts the image
 * once, and the tests share it; changedImage() spoils a copy of its own for each row, so the
 * shared image stays intact.
 */
#include "app/carriedimage.h"
#include "base/filedigest.h"
#include "base/workfiles.h"
#include "base/workingdirectory.h"

#include <QtTest>

// The carried image's fingerprint, fixed when the program was built, and the check of the
// extracted image against it at start.
class TestCarriedImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.create());
        QVERIFY(extractResources(m_folder, {firmware_bin}, true));
        m_image = workFilePath(m_folder.path(), firmwareBinName);
    }

    void fingerprintIsThatOfTheCarriedImage()
    {
        // A SHA-256 has 32 bytes, hence 64 hexadecimal digits.
        QCOMPARE(carriedImageFingerprint().size(), 64);
        QCOMPARE(fileSha256(m_image, 1 << 26), carriedImageFingerprint());
        checkCarriedImage(m_image); // throws on a mismatch
    }

    void changedImage_data()
    {
        QTest::addColumn<int>("change"); // 0 one byte, 1 one byte more, 2 gone
        QTest::addColumn<QString>("said");
        QTest::newRow("one byte") << 0 << "is not the one this program carries";
        QTest::newRow("longer") << 1 << "is not the one this program carries";
        QTest::newRow("gone") << 2 << "cannot be checked";
    }

    void changedImage()
    {
        QFETCH(int, change);
        QFETCH(QString, said);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("firmware.bin"));
        QVERIFY(QFile::copy(m_image, path));
        // QFile::copy() takes over the source's permissions, and an image that is read-only could
        // not be opened for the change.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QFile file(path);
        if (change == 0) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(1000));
            // peek() leaves the position at 1000, so the write replaces this very byte. Flipping
            // its lowest bit makes it differ whatever it was, with the size unchanged.
            const char old = file.peek(1).at(0);
            QCOMPARE(file.write(QByteArray(1, char(old ^ 1))), qint64(1));
        } else if (change == 1) {
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write("\xff"), qint64(1));
        } else {
            QVERIFY(file.remove());
        }
        // Closing writes out what is still buffered, so the check reads the changed file.
        file.close();
        QString reason;
        try {
            checkCarriedImage(path);
        } catch (const QString &thrown) {
            // Without a throw the reason stays empty, and the comparison below fails.
            reason = thrown;
        }
        QVERIFY2(reason.contains(said), qPrintable(reason));
        QVERIFY(reason.contains(QDir::toNativeSeparators(path)));
    }

private:
    WorkingDirectory m_folder;
    QString m_image;
};

QTEST_GUILESS_MAIN(TestCarriedImage)
#include "tst_carriedimage.moc"
