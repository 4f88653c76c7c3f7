// Stand-alone playback on a clock the test controls: fades, holds, loops, channel limits, triggers, live take-over.
#include "core/ShowPlayer.h"

#include <QTest>

using namespace orvelan;
using protocol::Show;
using protocol::ShowScene;

// Drives ShowPlayer through shows built in memory, with each moment passed in as a millisecond
// count, so that no test waits for real time. The helpers make steps, scenes and a two-scene show;
// a test hands the show to a player at time 0, moves it on with updates, triggers, host frames or
// DMX input, and compares mode, scene, step and levels. Times given to one player do not run
// backwards. Scenes and steps are numbered from 1, with scene 0 for none, while universes and
// channels index their arrays from 0. The metatype declaration lets a trigger kind be a column of
// a data table.
Q_DECLARE_METATYPE(orvelan::ShowPlayer::Trigger)

namespace {

// Channel indexes run through both universes: 0 is the first channel of universe 1, 512 the first
// of universe 2. The index is not checked, so it must lie within the step's channels.
lxStep step(qint32 fade, qint32 hold, std::initializer_list<std::pair<int, quint8>> set, quint8 rest = 0)
{
    lxStep made{fade, hold, {}};
    // Filling comes before the single levels are set; the other way round it would wipe them.
    std::fill(std::begin(made.channels), std::end(made.channels), rest);
    for (const auto& [channel, level] : set)
        made.channels[channel] = level;
    return made;
}

// A button, contact or remote number of 0 leaves that trigger unused. The DMX input channel counts
// from 1, so 5 is answered by index 4 of the input.
ShowScene scene(quint8 button, quint8 contact, quint8 remote, std::vector<lxStep> steps, quint8 dmxInChannel = 0, quint8 dmxInLevel = 0)
{
    ShowScene made;
    // Filled by position, so the order must stay that of the header's fields.
    made.header = {0, 0, button, contact, remote, dmxInChannel, dmxInLevel};
    made.steps = std::move(steps);
    return made;
}

// Scene 1: a 1 s fade to channel 1 at 200, held 1 s; then a 0.5 s fade to channel 2 at 100, held 0.5 s.
Show twoStepShow(quint8 defaultScene = 1)
{
    Show show;
    show.device = {512, 512, 1, defaultScene};
    // One loop lasts 1000 + 1000 + 500 + 500 = 3000 ms; the times in the fade table rest on this
    // sum.
    show.scenes.push_back(scene(1, 1, 1, {step(1000, 1000, {{0, 200}}), step(500, 500, {{1, 100}})}));
    // With no fade the level 7 stands at once, so a reading at 100 ms already tells this scene
    // from scene 1.
    show.scenes.push_back(scene(2, 2, 2, {step(0, 1000, {{0, 7}})}));
    return show;
}

} // namespace

class ShowPlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void fadesAndHolds_data();
    void fadesAndHolds();
    void startsWithTheDefaultScene_data();
    void startsWithTheDefaultScene();
    void liveFramesTakeOverAndPlaybackResumes();
    void universesTheHostLeavesKeepGoingOut_data();
    void universesTheHostLeavesKeepGoingOut();
    void channelCountsPerUniverse_data();
    void channelCountsPerUniverse();
    void triggers_data();
    void triggers();
    void dmxInputStartsOnARiseOnly();
    void degenerateScenesStayCalm();
};

void ShowPlayerTest::fadesAndHolds_data()
{
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("channel1");
    QTest::addColumn<int>("channel2");

    QTest::newRow("start of the first fade") << qint64(0) << 1 << 0 << 0;
    // 250 of 1000 ms towards 200: 200 * 250 / 1000 = 50.
    QTest::newRow("a quarter in") << qint64(250) << 1 << 50 << 0;
    QTest::newRow("half way") << qint64(500) << 1 << 100 << 0;
    QTest::newRow("fade done") << qint64(1000) << 1 << 200 << 0;
    QTest::newRow("holding") << qint64(1999) << 1 << 200 << 0;
    // A step's time includes its start and excludes its end: 1999 is still step 1, 2000 is step 2
    // with its fade at zero progress, so the old levels still stand.
    QTest::newRow("second fade starts") << qint64(2000) << 2 << 200 << 0;
    // 250 of 500 ms: channel 1 falls from 200 to 100 while channel 2 rises from 0 to 50.
    QTest::newRow("second fade half way") << qint64(2250) << 2 << 100 << 50;
    QTest::newRow("second hold") << qint64(2700) << 2 << 0 << 100;
    // 500 ms into the second loop. The fade starts from step 2's levels (0 and 100), not from
    // black, which gives 100 and 50.
    QTest::newRow("looped: first fade again, from the second step") << qint64(3500) << 1 << 100 << 50;
    // 1000 whole loops of 3000 ms, then 1500 ms, which is within the first hold.
    QTest::newRow("many loops later") << qint64(3000 * 1000 + 1500) << 1 << 200 << 0;
}

void ShowPlayerTest::fadesAndHolds()
{
    QFETCH(qint64, at);
    QFETCH(int, step);
    QFETCH(int, channel1);
    QFETCH(int, channel2);

    ShowPlayer player;
    player.setShow(twoStepShow(), 0);
    // Stepping through time in 10 ms ticks and jumping there directly give the same output.
    ShowPlayer ticked;
    ticked.setShow(twoStepShow(), 0);
    // The cap spares the last row some 300,000 updates; that row checks only the direct jump.
    for (qint64 t = 0; t <= at && t <= 20000; t += 10)
        ticked.update(t);
    player.update(at);

    QCOMPARE(player.mode(), ShowPlayer::Mode::Playing);
    QCOMPARE(player.scene(), 1);
    QCOMPARE(player.step(), step);
    QCOMPARE(int(player.output(0)[0]), channel1);
    QCOMPARE(int(player.output(0)[1]), channel2);
    // At 1999 the ticks stop at 1990, so the two players stand at different times and are not
    // compared.
    if (at <= 20000 && at % 10 == 0) {
        QCOMPARE(int(ticked.output(0)[0]), channel1);
        QCOMPARE(int(ticked.output(0)[1]), channel2);
    }
}

void ShowPlayerTest::startsWithTheDefaultScene_data()
{
    QTest::addColumn<int>("defaultScene");
    QTest::addColumn<int>("playing");
    QTest::addColumn<int>("channel1");

    QTest::newRow("scene 2") << 2 << 2 << 7;
    QTest::newRow("no default scene") << 0 << 0 << 0;
    QTest::newRow("a default beyond the show") << 9 << 0 << 0;
}

void ShowPlayerTest::startsWithTheDefaultScene()
{
    QFETCH(int, defaultScene);
    QFETCH(int, playing);
    QFETCH(int, channel1);
    ShowPlayer player;
    player.setShow(twoStepShow(quint8(defaultScene)), 0);
    player.update(100);
    QCOMPARE(player.scene(), playing);
    // The expected scene number also gives the mode: 0 means that nothing plays.
    QCOMPARE(player.mode(), playing ? ShowPlayer::Mode::Playing : ShowPlayer::Mode::Idle);
    QCOMPARE(int(player.output(0)[0]), channel1);
}

void ShowPlayerTest::liveFramesTakeOverAndPlaybackResumes()
{
    ShowPlayer player;
    player.setShow(twoStepShow(), 0);
    player.update(1500);
    QCOMPARE(int(player.output(0)[0]), 200);

    ShowPlayer::Universe host{};
    host[0] = 42;
    player.liveFrame(0, host, 1600);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Live);
    QCOMPARE(int(player.output(0)[0]), 42);
    // Universe 2 (I/O configuration 1) keeps going out with the show's last levels while the host drives only universe 1.
    QVERIFY(player.isOutput(0));
    QVERIFY(player.isOutput(1));
    // The show sets channels of universe 1 only, so its last levels for universe 2 are all zero.
    QCOMPARE(player.output(1), ShowPlayer::Universe{});
    QVERIFY(!player.trigger(ShowPlayer::Trigger::Button, 2, 1700));

    // Hold last look: a host that goes quiet for a minute (a result box open) keeps its last frame out.
    player.update(1600 + 60000);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Live);
    QCOMPARE(int(player.output(0)[0]), 42);

    // The host's session ending gives the interface back at once: the default scene starts over, fading up from zero.
    const qint64 ended = 1600 + 60000 + 1;
    player.sessionEnded(ended);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Playing);
    QCOMPARE(player.scene(), 1);
    QCOMPARE(player.step(), 1);
    // Neither the host's 42 nor the 200 from before the take-over is the start of this fade.
    QCOMPARE(int(player.output(0)[0]), 0);
    player.update(ended + 500);
    QCOMPARE(int(player.output(0)[0]), 100);
    QVERIFY(player.isOutput(0));
}

void ShowPlayerTest::universesTheHostLeavesKeepGoingOut_data()
{
    QTest::addColumn<int>("ioConfig");
    QTest::addColumn<int>("hostUniverse");
    QTest::addColumn<bool>("universe1Out");
    QTest::addColumn<bool>("universe2Out");
    QTest::addColumn<int>("universe1Channel1");
    QTest::addColumn<int>("universe2Channel1");

    // The show holds 30 on universe 1 and 77 on universe 2; the host sends 5.
    QTest::newRow("both out, host on 1: 2 holds the show's") << 1 << 0 << true << true << 5 << 77;
    QTest::newRow("both out, host on 2: 1 holds the show's") << 1 << 1 << true << true << 30 << 5;
    QTest::newRow("only 1 out, host on 1") << 0 << 0 << true << false << 5 << 0;
    // A host frame for universe 2 makes it an output even where the configuration sends only
    // universe 1.
    QTest::newRow("only 1 out, host on 2 drives it too") << 0 << 1 << true << true << 30 << 5;
    QTest::newRow("2 is an input, host on 1") << 2 << 0 << true << false << 5 << 0;
}

void ShowPlayerTest::universesTheHostLeavesKeepGoingOut()
{
    QFETCH(int, ioConfig);
    QFETCH(int, hostUniverse);
    QFETCH(bool, universe1Out);
    QFETCH(bool, universe2Out);
    QFETCH(int, universe1Channel1);
    QFETCH(int, universe2Channel1);

    Show show;
    show.device = {512, 512, quint8(ioConfig), 1};
    // No fade, so 30 and 77 are both out in full before the host takes over at 200 ms.
    show.scenes.push_back(scene(1, 1, 1, {step(0, 1000, {{0, 30}, {512, 77}})}));
    ShowPlayer player;
    player.setShow(show, 0);
    player.update(100);

    ShowPlayer::Universe host{};
    host[0] = 5;
    player.liveFrame(hostUniverse, host, 200);
    // Frames long after: nothing the host left falls silent or changes.
    player.liveFrame(hostUniverse, host, 60000);
    player.update(60000);
    QCOMPARE(player.isOutput(0), universe1Out);
    QCOMPARE(player.isOutput(1), universe2Out);
    QCOMPARE(int(player.output(0)[0]), universe1Channel1);
    // Where universe 2 is not sent, its levels are not compared, and the 0 in the table is only a
    // filler.
    if (universe2Out)
        QCOMPARE(int(player.output(1)[0]), universe2Channel1);
}

void ShowPlayerTest::channelCountsPerUniverse_data()
{
    QTest::addColumn<int>("ioConfig");
    QTest::addColumn<int>("channelsU1");
    QTest::addColumn<int>("channelsU2");
    QTest::addColumn<int>("litU1");
    QTest::addColumn<int>("litU2");

    QTest::newRow("one out, 512") << 0 << 512 << 512 << 512 << 0;
    QTest::newRow("one out, 150") << 0 << 150 << 0 << 150 << 0;
    QTest::newRow("both out") << 1 << 512 << 512 << 512 << 512;
    QTest::newRow("both out, 16 and 224") << 1 << 16 << 224 << 16 << 224;
    QTest::newRow("second is an input") << 2 << 64 << 512 << 64 << 0;
    QTest::newRow("no channels") << 1 << 0 << 0 << 0 << 0;
}

void ShowPlayerTest::channelCountsPerUniverse()
{
    QFETCH(int, ioConfig);
    QFETCH(int, channelsU1);
    QFETCH(int, channelsU2);
    QFETCH(int, litU1);
    QFETCH(int, litU2);

    Show show;
    show.device = {channelsU1, channelsU2, quint8(ioConfig), 1};
    // Every level is nonzero, so the number of nonzero levels in an output is the number of
    // channels let through.
    lxStep full = step(0, 1000, {}, 255);
    // The 9 marks the start of universe 2: with 16 channels on universe 1 it must still come from
    // index 512, not 16.
    full.channels[512] = 9; // universe 2 starts at level 512
    show.scenes.push_back(scene(1, 1, 1, {full}));
    ShowPlayer player;
    player.setShow(show, 0);
    player.update(10);
    for (int universe = 0; universe < 2; ++universe) {
        const int lit = universe == 0 ? litU1 : litU2;
        const auto& levels = player.output(universe);
        const int counted = int(std::count_if(levels.begin(), levels.end(), [](quint8 level) { return level != 0; }));
        QCOMPARE(counted, lit);
        if (lit > 0)
            QCOMPARE(int(levels[0]), universe == 0 ? 255 : 9);
    }
}

void ShowPlayerTest::triggers_data()
{
    QTest::addColumn<ShowPlayer::Trigger>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("scene");

    QTest::newRow("button 2: two scenes, the lower wins") << ShowPlayer::Trigger::Button << 2 << 1;
    QTest::newRow("button 5") << ShowPlayer::Trigger::Button << 5 << 3;
    QTest::newRow("contact 3") << ShowPlayer::Trigger::Contact << 3 << 2;
    QTest::newRow("remote 1") << ShowPlayer::Trigger::Remote << 1 << 1;
    QTest::newRow("remote 4: nobody") << ShowPlayer::Trigger::Remote << 4 << 0;
    QTest::newRow("button 0 means unused") << ShowPlayer::Trigger::Button << 0 << 0;
    // Scene 1 has contact 0, so a plain comparison of numbers would start it.
    QTest::newRow("contact 0 means unused") << ShowPlayer::Trigger::Contact << 0 << 0;
    QTest::newRow("contact 15") << ShowPlayer::Trigger::Contact << 15 << 3;
}

void ShowPlayerTest::triggers()
{
    QFETCH(ShowPlayer::Trigger, kind);
    QFETCH(int, number);
    QFETCH(int, scene);

    Show show;
    show.device = {512, 0, 0, 0};
    // The global qualifier is needed because the fetched variable of the same name hides the
    // helper. Each scene's level equals its number, so the output shows which one plays.
    show.scenes.push_back(::scene(2, 0, 1, {step(0, 100, {{0, 1}})}));
    show.scenes.push_back(::scene(2, 3, 0, {step(0, 100, {{0, 2}})}));
    show.scenes.push_back(::scene(5, 15, 0, {step(0, 100, {{0, 3}})}));
    ShowPlayer player;
    player.setShow(show, 0);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Idle);
    QCOMPARE(player.trigger(kind, number, 10), scene != 0);
    QCOMPARE(player.scene(), scene);
    player.update(20);
    QCOMPARE(int(player.output(0)[0]), scene);
}

void ShowPlayerTest::dmxInputStartsOnARiseOnly()
{
    Show show;
    show.device = {512, 512, 2, 0};
    show.scenes.push_back(scene(1, 0, 0, {step(0, 100, {{0, 11}})}));
    show.scenes.push_back(scene(0, 0, 0, {step(0, 100, {{0, 22}})}, 5, 128));
    show.scenes.push_back(scene(0, 0, 0, {step(0, 100, {{0, 33}})}, 5, 128)); // same trigger: scene 2 wins
    ShowPlayer player;
    player.setShow(show, 0);
    ShowPlayer::Universe input{};

    input[4] = 100;
    QVERIFY(!player.dmxInput(input, 10));
    // Reaching the level is enough: 128 starts a scene set to 128, where 100 did not.
    input[4] = 128;
    QVERIFY(player.dmxInput(input, 20));
    QCOMPARE(player.scene(), 2);

    // Staying above the level does not start it again.
    QVERIFY(player.trigger(ShowPlayer::Trigger::Button, 1, 30));
    input[4] = 200;
    QVERIFY(!player.dmxInput(input, 40));
    QCOMPARE(player.scene(), 1);
    // Falling below and rising again does.
    input[4] = 0;
    QVERIFY(!player.dmxInput(input, 50));
    input[4] = 255;
    QVERIFY(player.dmxInput(input, 60));
    QCOMPARE(player.scene(), 2);

    // Universe 2 is no input in the other configurations.
    show.device.ioConfig = 1;
    ShowPlayer output;
    output.setShow(show, 0);
    input[4] = 0;
    // Sets a low starting point, so that the next frame is a true rise, one that would start scene
    // 2 if universe 2 were an input.
    output.dmxInput(input, 70);
    input[4] = 255;
    QVERIFY(!output.dmxInput(input, 80));
}

void ShowPlayerTest::degenerateScenesStayCalm()
{
    Show show;
    show.device = {512, 0, 0, 1};
    // This scene takes no time at all, and one fade is negative. Finding the place in the loop
    // must neither divide by its length nor step through it forever; the first step's 40 is
    // expected to stand.
    show.scenes.push_back(scene(1, 0, 0, {step(0, 0, {{0, 40}}), step(-5, 0, {{0, 50}})}));
    show.scenes.push_back(scene(2, 0, 0, {}));
    ShowPlayer player;
    player.setShow(show, 0);
    player.update(1000000);
    QCOMPARE(int(player.output(0)[0]), 40);
    // A scene without steps still starts when triggered, and puts out zero rather than keeping the
    // 40 of the scene before.
    QVERIFY(player.trigger(ShowPlayer::Trigger::Button, 2, 1000001));
    player.update(1000002);
    QCOMPARE(int(player.output(0)[0]), 0);
    player.stop(1000003);
    QCOMPARE(player.mode(), ShowPlayer::Mode::Idle);
}

// No application object is created; the tests hand in every time themselves and need no event
// loop.
QTEST_APPLESS_MAIN(ShowPlayerTest)
#include "tst_showplayer.moc"
