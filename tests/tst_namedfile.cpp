// Files opened by a name a user gives: links are not followed, FIFOs and devices are refused at once, writes replace.
#include "NamedFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace orvelan::files;

// Puts one kind of file system object into a fresh temporary directory, calls readRegularFile or
// replaceFile on it, and checks the outcome, the bytes and the error text. plant() turns the kind
// named in a data row into a path, and writeFile and contentOf access files without the functions
// under test. The rows need a Unix system, since they use mkfifo, symbolic links and /dev/zero.
class NamedFileTest : public QObject
{
    Q_OBJECT

private slots:
    void readsOnlyARegularFile_data();
    void readsOnlyARegularFile();
    void replacesWholeAndNeverThroughALink_data();
    void replacesWholeAndNeverThroughALink();
    void replacedFileHasItsPermissions();
};

namespace {

// Returns void because QVERIFY and QCOMPARE leave with a bare return. A failure is recorded but
// ends only this helper, so the caller carries on. The data is flushed when the QFile goes out of
// scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The marker text keeps a file that can't be opened apart from an empty one when a comparison
// fails.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// What the name in the scratch directory is made to be; "/dev/..." names a device as it is.
QString plant(const QTemporaryDir& directory, const QString& kind)
{
    const QString path = directory.filePath(QStringLiteral("name"));
    if (kind.startsWith(QLatin1String("/dev/")))
        return kind;
    if (kind == QLatin1String("regular"))
        writeFile(path, "abc\n");
    else if (kind == QLatin1String("large"))
        writeFile(path, QByteArray(11, 'x'));
    else if (kind == QLatin1String("symlink")) {
        // The target exists before the link does, so the link is not dangling and a function that
        // followed it would find a real file.
        writeFile(directory.filePath(QStringLiteral("victim")), "precious");
        QFile::link(directory.filePath(QStringLiteral("victim")), path);
    } else if (kind == QLatin1String("fifo"))
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
    else if (kind == QLatin1String("directory"))
        QDir().mkpath(path);
    // A kind without a branch, such as "missing", leaves nothing at the path. A misspelt kind in a
    // row would therefore test the missing case.
    return path;
}

} // namespace

void NamedFileTest::readsOnlyARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    // Carried as int so that the enum needs no metatype declaration.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a regular file") << "regular" << int(ReadResult::Read) << QByteArray("abc\n");
    QTest::newRow("nothing there") << "missing" << int(ReadResult::Missing) << QByteArray();
    QTest::newRow("a symbolic link to a regular file") << "symlink" << int(ReadResult::Refused) << QByteArray();
    QTest::newRow("a FIFO with no writer: refused, not waited on") << "fifo" << int(ReadResult::Refused) << QByteArray();
    // A reader that only counted bytes would report TooLarge here, so Refused shows that the type
    // of the file was checked.
    QTest::newRow("a device that never ends") << "/dev/zero" << int(ReadResult::Refused) << QByteArray();
    QTest::newRow("a directory") << "directory" << int(ReadResult::Refused) << QByteArray();
    // The file has 11 bytes and the test asks for at most 10. The result holds no bytes at all,
    // not the first 10.
    QTest::newRow("larger than asked for") << "large" << int(ReadResult::TooLarge) << QByteArray();
}

void NamedFileTest::readsOnlyARegularFile()
{
    QFETCH(QString, kind);
    QFETCH(int, outcome);
    QFETCH(QByteArray, bytes);
    QTemporaryDir directory;
    const QString path = plant(directory, kind);
    // A FIFO opened for reading would wait for a writer for ever; the test would hang here, not fail.
    const ReadResult read = readRegularFile(path, 10);
    QCOMPARE(int(read.outcome), outcome);
    QCOMPARE(read.bytes, bytes);
    // Every outcome except Read has to explain itself, Missing included.
    QCOMPARE(read.problem.isEmpty(), outcome == ReadResult::Read);
    if (kind == QLatin1String("symlink"))
        QVERIFY2(read.problem.contains(QLatin1String("symbolic link")), qPrintable(read.problem));
}

void NamedFileTest::replacesWholeAndNeverThroughALink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("a regular file") << "regular" << true;
    QTest::newRow("nothing there") << "missing" << true;
    QTest::newRow("a symbolic link: refused, its target kept") << "symlink" << false;
    QTest::newRow("a FIFO: refused") << "fifo" << false;
    QTest::newRow("a directory: refused") << "directory" << false;
}

void NamedFileTest::replacesWholeAndNeverThroughALink()
{
    QFETCH(QString, kind);
    QFETCH(bool, replaced);
    QTemporaryDir directory;
    const QString path = plant(directory, kind);
    QString error;
    QCOMPARE(replaceFile(path, "new", QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error), replaced);
    QCOMPARE(error.isEmpty(), replaced);
    // The content is read only after a success, because opening the planted FIFO for reading would
    // block.
    if (replaced)
        QCOMPARE(contentOf(path), QByteArray("new"));
    // Two ways of going wrong are covered: writing through the link would change the victim, and
    // renaming over it would turn the link into a regular file.
    if (kind == QLatin1String("symlink")) {
        QCOMPARE(contentOf(directory.filePath(QStringLiteral("victim"))), QByteArray("precious"));
        QVERIFY(QFileInfo(path).isSymLink());
    }
    // Nothing is left behind beside it: the temporary file went, renamed or removed.
    const QStringList left = QDir(directory.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The planted names are "name" and "victim", so an entry with a leading dot can only be a
    // leftover.
    for (const QString& name : left)
        QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
}

void NamedFileTest::replacedFileHasItsPermissions()
{
    QTemporaryDir directory;
    // Neither "deep" nor "er" exists yet, so replaceFile has to create the parent directories too.
    const QString path = directory.filePath(QStringLiteral("deep/er/private"));
    QVERIFY(replaceFile(path, "secret", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // The mask drops the owner and user flags that permissions() also reports; only access by
    // group and others has to be absent.
    QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(contentOf(path), QByteArray("secret"));
}

// Nothing here needs a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(NamedFileTest)
#include "tst_namedfile.moc"
