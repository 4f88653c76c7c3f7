// The virtual interface's terminal view fits its terminal: at 80 by 24 nothing wraps or scrolls away, and a larger
// terminal shows more.
#include "TerminalView.h"

#include <QRegularExpression>
#include <QTest>
#include <QTextStream>

using namespace orvelan;

// Draws a filled view into a string and checks what a terminal of a given size would show.
// busyView builds the content, screenLines passes it through drawView and splits the result into
// plain lines, and both tests search those lines. One test checks that the screen fits and which
// channel is the last one visible, the other how a growing list of RDM fixtures is cut off. Sizes
// and expected counts sit in the _data tables, so a change of layout has to be matched there.
class TerminalViewTest : public QObject
{
    Q_OBJECT

private slots:
    void fitsItsTerminal_data();
    void fitsItsTerminal();
    void listsRdmFixturesInItsShare_data();
    void listsRdmFixturesInItsShare();
};

namespace {

ViewContent busyView(int columns, int rows)
{
    ViewContent view;
    view.title = QStringLiteral("Orvelan virtual interface  firmware 1.0.12.255  2 universe(s)");
    view.status = QStringLiteral("session: open   25.0 live fps   output: live from the host");
    view.keyState = QStringLiteral("key: EMPTY - anyone on this network can open it and set a key");
    view.pairedHosts = 3;
    view.help = QStringLiteral("commands: b<n> button, c<n> contact, r<n> remote, stop");
    view.outputs = QStringList{QStringLiteral("Art-Net to 127.0.0.1:6454, universe 1 as port-address 0 and universe 2 as port-address 1, refreshed each DMX period")};
    // Levels repeat every 256 channels: channel 1 has 0, channel 24 has 23 and channel 512 has 511
    // % 256 = 255. fitsItsTerminal works out the expected level from the channel number by the
    // same rule, so the two must change together.
    for (int channel = 0; channel < int(view.levels.size()); ++channel)
        view.levels[size_t(channel)] = quint8(channel % 256);
    for (int n = 1; n <= 6; ++n)
        view.events.append(QStringLiteral("12:00:0%1 event %1, a line long enough that an 80-column terminal would wrap it if it were not cut short").arg(n));
    view.prompt = QStringLiteral("b3");
    view.columns = columns;
    view.rows = rows;
    return view;
}

// The screen as the terminal would show it: the escape sequences out, one entry per line.
QStringList screenLines(const ViewContent& view)
{
    QString drawn;
    QTextStream out(&drawn);
    drawView(out, view);
    // Matches only sequences with digits and semicolons before the final letter. One such as
    // ESC[?25l would stay in the text and count towards the line's width.
    drawn.remove(QRegularExpression(QStringLiteral("\\x1b\\[[0-9;]*[A-Za-z]")));
    return drawn.split(QLatin1Char('\n'));
}

} // namespace

void TerminalViewTest::fitsItsTerminal_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("lastChannelShown");
    QTest::addColumn<QString>("newestEvent");
    QTest::newRow("80x24") << 80 << 24 << 24 << "event 6";
    QTest::newRow("132x50") << 132 << 50 << 114 << "event 6";
    QTest::newRow("a large terminal shows every channel") << 200 << 120 << 512 << "event 6";
}

void TerminalViewTest::fitsItsTerminal()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, lastChannelShown);
    QFETCH(QString, newestEvent);
    const ViewContent view = busyView(columns, rows);
    const QStringList lines = screenLines(view);

    QVERIFY2(lines.size() <= rows, qPrintable(QStringLiteral("%1 lines").arg(lines.size())));
    // Strictly less than the width: a line may have 79 characters on 80 columns, which leaves the
    // last column free.
    for (const QString& line : lines)
        QVERIFY2(line.size() < columns, qPrintable(line));
    QCOMPARE(lines.at(0), view.title);
    QCOMPARE(lines.at(1), view.status);
    QVERIFY(lines.at(2).startsWith(QLatin1String("key: EMPTY - anyone on this network")));
    const QString all = lines.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QRegularExpression(QStringLiteral("(^|   )paired hosts: 3(   |$)"), QRegularExpression::MultilineOption)),
             qPrintable(all));
    QVERIFY(all.contains(QRegularExpression(QStringLiteral("(^|  )  1 \\S+   0( |$)"), QRegularExpression::MultilineOption)));
    // The channel number is padded to three characters, so at 80x24 this looks for " 24", a run
    // without spaces, then level 23. Together with the next check, that channel 25 is absent, it
    // pins down the last visible channel.
    QVERIFY2(all.contains(QRegularExpression(QStringLiteral("(^|  )%1 \\S+ +%2( |$)").arg(lastChannelShown, 3).arg((lastChannelShown - 1) % 256),
                                             QRegularExpression::MultilineOption)), qPrintable(all));
    QVERIFY2(!all.contains(QRegularExpression(QStringLiteral("(^|  )%1 ").arg(lastChannelShown + 1, 3), QRegularExpression::MultilineOption)),
             qPrintable(all));
    QVERIFY(all.contains(newestEvent));
    // The prompt must be the very end of the output; a newline after it would make the last entry
    // an empty string.
    QCOMPARE(lines.last(), QStringLiteral("> b3"));
}

// The list may take a third of the rows, counting the "more" line. At 24 rows that is 8 lines: 8
// fixtures fit, but 9 give 7 fixtures and "and 2 more". At 50 rows it is 16: 15 fixtures, and 1024
// - 15 = 1009 more.
void TerminalViewTest::listsRdmFixturesInItsShare_data()
{
    QTest::addColumn<int>("fixtures");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("more");
    QTest::newRow("3 of 3") << 3 << 24 << 3 << "";
    QTest::newRow("8 fill a third of 24 rows") << 8 << 24 << 8 << "";
    QTest::newRow("9 do not") << 9 << 24 << 7 << "rdm: and 2 more";
    QTest::newRow("1024 at 80x24") << 1024 << 24 << 7 << "rdm: and 1017 more";
    QTest::newRow("1024 at 132x50") << 1024 << 50 << 15 << "rdm: and 1009 more";
}

void TerminalViewTest::listsRdmFixturesInItsShare()
{
    QFETCH(int, fixtures);
    QFETCH(int, rows);
    QFETCH(int, listed);
    QFETCH(QString, more);
    ViewContent view = busyView(rows > 24 ? 132 : 80, rows);
    for (int n = 1; n <= fixtures; ++n)
        view.fixtures.append(QStringLiteral("7ff0:%1 at %2, 3 slots (RGB) \"Virtual fixture %2\": 0 0 0").arg(n, 8, 16, QLatin1Char('0')).arg(n));
    const QStringList lines = screenLines(view);
    QVERIFY(lines.size() <= rows);
    const QStringList shown = lines.filter(QRegularExpression(QStringLiteral("^rdm: 7ff0:")));
    // Comparing the count first also guards first() below, which must not be called on an empty
    // list.
    QCOMPARE(shown.size(), listed);
    QVERIFY(shown.first().startsWith(QLatin1String("rdm: 7ff0:00000001 at 1, 3 slots")));
    // Compares the whole list, so a row with an empty text demands that no such line is drawn.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^rdm: and "))), more.isEmpty() ? QStringList() : QStringList{more});
    // The channels keep their room.
    QVERIFY(lines.join(QLatin1Char('\n')).contains(QRegularExpression(QStringLiteral("(^|  )  1 \\S+   0( |$)"), QRegularExpression::MultilineOption)));
}

QTEST_MAIN(TerminalViewTest)
#include "tst_terminalview.moc"
