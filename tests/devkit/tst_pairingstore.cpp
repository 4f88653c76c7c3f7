// The host's pairings on disk: private modes, whole replacement, no link followed, a damaged entry passed over.
#include "client/PairingStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace orvelan;

// Exercises PairingStore against real files, checking modes, file content and what is left on disk
// as well as the store's own answers. Each test builds a store on a fresh temporary directory, so
// no state passes between tests and their order does not matter. Entries come from entryFor, go in
// through save and come back through find or list. Damaged or planted files are instead written
// directly with writeFile, and contentOf and modeOf inspect the result without going through the
// store.
class PairingStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsAnEntryPrivately();
    void replacesAnEntryWhole();
    void tightensALooseDirectory();
    void neverGoesThroughALink_data();
    void neverGoesThroughALink();
    void passesOverADamagedEntry_data();
    void passesOverADamagedEntry();
    void forgets();
};

namespace {

// The same arguments give an equal entry, so tests rebuild the expected value instead of keeping
// it. The fill tells two versions of one serial apart, and the secret uses the next character: 'a'
// gives a credential of sixteen 'a' and a secret of thirty-two 'b', so swapping the two fields
// would show.
PairingEntry entryFor(quint32 serial, char fill = 'a')
{
    PairingEntry entry;
    entry.serial = serial;
    // The padding keeps the serial at four bytes: 7 becomes 00000007, and the identity is nine
    // bytes for every serial.
    entry.identity = QByteArray::fromHex("010100000c") + QByteArray::fromHex(QByteArray::number(serial, 16).rightJustified(8, '0'));
    entry.credentialId = QByteArray(16, fill);
    entry.secret = QByteArray(32, char(fill + 1));
    entry.label = QStringLiteral("ana@studio-pc");
    // Whole seconds in UTC, since the stored text carries no fraction; a current time with
    // milliseconds could not compare equal after being read back.
    entry.pairedAt = QDateTime(QDate(2026, 12, 18), QTime(1, 2, 3), Qt::UTC);
    return entry;
}

// Uses lstat, so a link is reported as itself and not as its target. The mask drops the file type
// bits, and a failure gives -1, which equals no real mode.
int modeOf(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// A failed open gives a marker text instead of an empty array, so a missing file cannot pass for
// an empty one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A failed check here marks the test as failed but returns only from this helper; the caller runs
// on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

} // namespace

void PairingStoreTest::keepsAnEntryPrivately()
{
    QTemporaryDir scratch;
    // None of these nested folders exists yet: find has to cope with that, and save has to create
    // the whole path.
    const QString folder = scratch.filePath(QStringLiteral("data/orvelan/pairings"));
    const PairingStore store(folder);
    QVERIFY(!store.find(0x0011aabb));
    QVERIFY(store.save(entryFor(0x0011aabb)));

    const QString path = folder + QStringLiteral("/0011aabb.json");
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(path), 0600);
    const QJsonObject written = QJsonDocument::fromJson(contentOf(path)).object();
    QCOMPARE(written.value(QStringLiteral("serial")).toString(), QStringLiteral("0011aabb"));
    QCOMPARE(written.value(QStringLiteral("identity")).toString(), QStringLiteral("010100000c0011aabb"));
    QCOMPARE(written.value(QStringLiteral("credential")).toString(), QStringLiteral("61616161616161616161616161616161"));
    // Three 'b' bytes encode as YmJi, so 32 bytes make ten such groups and YmI= for the last two.
    QCOMPARE(written.value(QStringLiteral("secret")).toString(), QStringLiteral("YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI="));
    QCOMPARE(written.value(QStringLiteral("label")).toString(), QStringLiteral("ana@studio-pc"));
    QCOMPARE(written.value(QStringLiteral("pairedAt")).toString(), QStringLiteral("2026-12-18T01:02:03Z"));

    const std::optional<PairingEntry> read = store.find(0x0011aabb);
    QVERIFY(read);
    QCOMPARE(read->serial, quint32(0x0011aabb));
    QCOMPARE(read->identity, entryFor(0x0011aabb).identity);
    QCOMPARE(read->credentialId, QByteArray(16, 'a'));
    QCOMPARE(read->secret, QByteArray(32, 'b'));
    QCOMPARE(read->pairedAt, entryFor(0x0011aabb).pairedAt);
    QVERIFY(!store.find(0x0011aabc));
}

// A reader holding the old file keeps reading it whole; the name shows the new one, and nothing is left beside it.
void PairingStoreTest::replacesAnEntryWhole()
{
    QTemporaryDir scratch;
    const PairingStore store(scratch.path());
    QVERIFY(store.save(entryFor(7, 'a')));
    // Opened before the second save, so this handle shows whether the old file was overwritten in
    // place or replaced under its name.
    QFile old(scratch.filePath(QStringLiteral("00000007.json")));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QVERIFY(store.save(entryFor(7, 'x')));
    QVERIFY(PairingStore::decode(old.readAll()));
    // The first readAll left the position at the end; without the rewind the next decode would get
    // no bytes and its result would be dereferenced.
    old.seek(0);
    QCOMPARE(PairingStore::decode(old.readAll())->credentialId, QByteArray(16, 'a'));
    QCOMPARE(store.find(7)->credentialId, QByteArray(16, 'x'));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("00000007.json")});
}

void PairingStoreTest::tightensALooseDirectory()
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("pairings"));
    QVERIFY(QDir().mkpath(folder));
    // Set explicitly because the mode mkpath leaves depends on the umask.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QVERIFY(PairingStore(folder).save(entryFor(1)));
    QCOMPARE(modeOf(folder), 0700);
}

void PairingStoreTest::neverGoesThroughALink_data()
{
    QTest::addColumn<bool>("linkedFolder");
    QTest::newRow("the entry is a link") << false;
    QTest::newRow("the folder is a link") << true;
}

void PairingStoreTest::neverGoesThroughALink()
{
    QFETCH(bool, linkedFolder);
    QTemporaryDir scratch;
    const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString victim = elsewhere + QStringLiteral("/00000005.json");
    // A valid entry for the very serial asked for, so a refusal comes from the link and not from
    // bad content. Its fill 'p' differs from the 'n' saved later, so a write through the link
    // would change the bytes.
    const QByteArray planted = PairingStore::encode(entryFor(5, 'p'));
    writeFile(victim, planted);
    QString folder = scratch.filePath(QStringLiteral("pairings"));
    if (linkedFolder) {
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(victim, folder + QStringLiteral("/00000005.json")));
    }
    const PairingStore store(folder);
    QString problem;
    if (!linkedFolder) {
        QVERIFY(!store.find(5, &problem));
        QVERIFY2(problem.contains(QLatin1String("symbolic link")), qPrintable(problem));
    }
    QString error;
    if (linkedFolder) {
        // Neither read, listed, written nor forgotten through the link.
        QVERIFY(!store.find(5, &problem));
        QVERIFY2(problem.contains(QLatin1String("symbolic link")), qPrintable(problem));
        QStringList problems;
        QVERIFY(store.list(&problems).isEmpty());
        QCOMPARE(problems.size(), 1);
        QVERIFY(!store.forget(5));
        // -1 marks a refusal, distinct from the 0 returned when there is nothing to forget.
        QCOMPARE(store.forgetAll(), -1);
        QVERIFY(!store.save(entryFor(5, 'n'), &error));
        QVERIFY2(error.contains(QLatin1String("not a directory")), qPrintable(error));
    } else {
        // The link itself is refused, not written through; the planted file is left as it was.
        QVERIFY(!store.save(entryFor(5, 'n'), &error));
    }
    QCOMPARE(contentOf(victim), planted);
}

void PairingStoreTest::passesOverADamagedEntry_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("said");
    const QByteArray whole = PairingStore::encode(entryFor(9));
    QTest::newRow("not JSON") << QByteArray("{\"serial\": \"00000009\", ") << QStringLiteral("not a JSON object");
    // replace removes every match: all ten YmJi groups go, and the YmI= that remains decodes to
    // two bytes.
    QTest::newRow("short secret") << QByteArray(whole).replace("YmJi", "") << QStringLiteral("no secret");
    QTest::newRow("secret not base64") << QByteArray(whole).replace("YmJi", "Ym*i") << QStringLiteral("no secret");
    QTest::newRow("short credential") << QByteArray(whole).replace("6161", "") << QStringLiteral("credential");
    // The quotes in the pattern limit the change to the serial field; the identity also ends in
    // 00000009 but has no quote before those digits. The file keeps its name, so name and content
    // disagree.
    QTest::newRow("another serial") << QByteArray(whole).replace("\"00000009\"", "\"0000000a\"")
                                    << QStringLiteral("another interface");
    QTest::newRow("no time") << QByteArray(whole).replace("2026-12-18T01:02:03Z", "yesterday") << QStringLiteral("time");
    // Leading spaces are legal JSON, so only the size can be the reason for refusal.
    QTest::newRow("too large") << QByteArray(5000, ' ') + whole << QStringLiteral("too large");
}

void PairingStoreTest::passesOverADamagedEntry()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, said);
    QTemporaryDir scratch;
    const PairingStore store(scratch.path());
    // A sound neighbour, to show that list skips just the damaged file and still returns the rest.
    QVERIFY(store.save(entryFor(3)));
    writeFile(scratch.filePath(QStringLiteral("00000009.json")), bytes);
    QString problem;
    QVERIFY(!store.find(9, &problem));
    QVERIFY2(problem.contains(said), qPrintable(problem));
    QStringList problems;
    const QList<PairingEntry> listed = store.list(&problems);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().serial, quint32(3));
    QCOMPARE(problems.size(), 1);
    // A whole entry saved over it is read again.
    QVERIFY(store.save(entryFor(9)));
    QVERIFY(store.find(9));
}

void PairingStoreTest::forgets()
{
    QTemporaryDir scratch;
    const PairingStore store(scratch.filePath(QStringLiteral("pairings")));
    // Forgetting an entry that was never saved succeeds, even before the folder exists.
    QVERIFY(store.forget(1));
    QCOMPARE(store.forgetAll(), 0);
    // The last serial has its top bit set; sorted as a signed number it would come first, not last
    // as checked below.
    for (const quint32 serial : {1u, 2u, 0xfedcba98u})
        QVERIFY(store.save(entryFor(serial)));
    writeFile(store.directory() + QStringLiteral("/notes.txt"), "mine");
    QVERIFY(store.forget(2));
    QVERIFY(!store.find(2));
    QCOMPARE(store.list().size(), 2);
    QCOMPARE(store.list().last().serial, 0xfedcba98u);
    // A link at an entry's name goes, what it points to stays.
    const QString victim = scratch.filePath(QStringLiteral("victim"));
    writeFile(victim, "precious");
    QVERIFY(QFile::link(victim, store.directory() + QStringLiteral("/00000004.json")));
    // Counts entries 1 and fedcba98 and the link at 00000004.json; entry 2 is already gone and
    // notes.txt is not an entry.
    QCOMPARE(store.forgetAll(), 3);
    QVERIFY(store.list().isEmpty());
    QCOMPARE(contentOf(victim), QByteArray("precious"));
    QVERIFY(QFile::exists(store.directory() + QStringLiteral("/notes.txt")));
}

QTEST_GUILESS_MAIN(PairingStoreTest)
#include "tst_pairingstore.moc"
