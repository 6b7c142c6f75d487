// The processor as the host sees it: buses, audio, programs, first prepare, track properties.
#include "tests/support/ProcessorFixture.h"

namespace
{
using Set = juce::AudioChannelSet;

// Stands in for the host's transport. The test changes the flags between blocks, and the processor
// sees them the next time it asks for a position.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // An empty result means the host offers no position at all, so the other two flags never
        // reach the processor.
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        info.setIsRecording (recording);
        return info;
    }

    bool hasPosition = true, playing = false, recording = false;
};

// Builds a layout with exactly one input and one output bus. JUCE refuses a layout whose bus
// counts differ from the processor's before looking at the channel sets.
juce::AudioProcessor::BusesLayout layout (Set in, Set out)
{
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (in);
    buses.outputBuses.add (out);
    return buses;
}

using HostCallbacks = ProcessorTest;
} // namespace

TEST_F (HostCallbacks, AnswersTheFixedQuestions)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getName(), "Kelvoro");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    // One program is reported although it has no name, because some hosts cope badly with a count
    // of zero.
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    // The processor keeps its state in a value tree, yet exposes no parameters for the host to
    // automate.
    EXPECT_TRUE (processor->getParameters().isEmpty());
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
}

TEST_F (HostCallbacks, AcceptsOnlyMatchingMonoOrStereo)
{
    auto processor = makeProcessor();
    // Equal sets on both sides are not enough: 5.1 to 5.1 and disabled to disabled are refused
    // too. The mixed mono and stereo rows check both directions.
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    // This only asks about a layout and doesn't apply it, so the cases can't influence one
    // another.
    for (const auto& c : cases)
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST_F (HostCallbacks, PassesAudioThroughAndPublishesTheTransport)
{
    auto processor = makeProcessor();
    FakePlayHead playHead;
    // The processor keeps a plain pointer to the play head. The play head is declared later and so
    // destroyed first, which is why the pointer is cleared before the test ends.
    processor->setPlayHead (&playHead);

    for (const auto& set : { Set::mono(), Set::stereo() })
    {
        ASSERT_TRUE (processor->setBusesLayout (layout (set, set)));
        juce::AudioBuffer<float> buffer (set.size(), 256);
        // A fixed seed makes the noise the same on each run, with samples from -0.5 up to but not
        // including 0.5.
        juce::Random random (7);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        // The value is below the smallest normal float, about 1.2e-38, so arithmetic with
        // denormals flushed would turn it into zero. It is written before the reference copy is
        // taken.
        buffer.setSample (0, 3, 1.0e-40f); // a denormal leaves as it came
        const juce::AudioBuffer<float> original (buffer);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);

        // Playing or recording alone is enough to count as playing, but only if the play head
        // gives a position. The third row also shows that the state falls back to false after the
        // earlier rows raised it.
        const struct { bool hasPosition, playing, recording, expectPlaying; } transports[] = {
            { true, true, false, true },
            { true, false, true, true },
            { true, false, false, false },
            { false, true, true, false },
        };

        for (const auto& t : transports)
        {
            playHead.hasPosition = t.hasPosition;
            playHead.playing = t.playing;
            playHead.recording = t.recording;
            // The same buffer goes through four times without being refilled, so even a tiny
            // change of gain would build up.
            processor->processBlock (buffer, midi);
            EXPECT_EQ (processor->isHostPlaying(), t.expectPlaying);
        }

        // Comparing bytes is stricter than comparing floats, which would accept -0.0 in place of
        // 0.0.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), sizeof (float) * 256), 0);

        // The note must survive although the processor says it doesn't accept MIDI: it is neither
        // removed nor added to.
        EXPECT_EQ (midi.getNumEvents(), 1);
    }

    processor->setPlayHead (nullptr);
    // Two channels match the stereo layout left by the last pass of the loop. Processing without
    // any play head must work and report a stopped transport.
    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_FALSE (processor->isHostPlaying());
}

TEST_F (HostCallbacks, NewInstancesAreLocalWithTheirOwnId)
{
    auto first = makeProcessor();
    auto second = makeProcessor();

    for (auto* processor : { first.get(), second.get() })
    {
        // The id exists straight after construction, as 32 lowercase hex digits, whereas the
        // instance number stays 0 until the first prepare.
        const auto id = processor->valueTreeState.state.getProperty ("instanceId").toString();
        EXPECT_EQ (id.length(), 32);
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
        EXPECT_EQ ((int) processor->valueTreeState.state.getProperty ("mode"), 2);
        EXPECT_EQ (processor->valueTreeState.state.getType().toString(), "savedParams");
        EXPECT_EQ (processor->instanceNumber.load(), 0);
    }

    EXPECT_NE (first->valueTreeState.state.getProperty ("instanceId"),
               second->valueTreeState.state.getProperty ("instanceId"));
}

TEST_F (HostCallbacks, FirstPrepareDrawsTheNumberAndNotifiesOnce)
{
    auto processor = makeProcessor();
    // The recorder has to exist before the prepare, or it could miss the first notifications.
    TriggerRecorder recorder (*processor);

    // Hosts may prepare from a thread of their own.
    std::thread host ([&] { processor->prepareToPlay (48000.0, 512); });
    // The number must be set by the time prepareToPlay returns, so it can be read right after the
    // join. The notifications may arrive later and are waited for below.
    host.join();
    const auto number = processor->instanceNumber.load();
    EXPECT_GE (number, 10000);
    EXPECT_LE (number, 49999);

    // Stopping here on a timeout protects the indexing below, which needs six values.
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.values().size() == 6; }));
    const auto values = recorder.values();
    EXPECT_EQ (values[0].toString(), "null");
    EXPECT_TRUE (values[1].isInt64());
    EXPECT_EQ (values[3].toString(), "toasts");
    EXPECT_EQ (values[5].toString(), "pictures");

    // Later prepares come from the message thread and from the test's own thread, with other rates
    // and block sizes. None of them may draw a new number or notify again.
    TestEnvironment::runOnMessageThread ([&] { processor->prepareToPlay (44100.0, 64); });
    processor->prepareToPlay (96000.0, 128);
    processor->releaseResources();
    // Work already queued for the message thread runs before the count is checked, so a late extra
    // notification would be seen.
    TestEnvironment::drainMessageThread();
    EXPECT_EQ (processor->instanceNumber.load(), number);
    EXPECT_EQ (recorder.values().size(), 6u);
}

TEST_F (HostCallbacks, TwoHostThreadsPreparingAtOnceMakeOneFirstPrepare)
{
    auto processor = makeProcessor();
    TriggerRecorder recorder (*processor);
    // Manual reset keeps the event signalled, so both threads get through. With automatic reset
    // one signal would release a single thread and the join would hang on the other.
    juce::WaitableEvent go (true);

    std::vector<std::thread> hosts;
    for (int i = 0; i < 2; ++i)
        hosts.emplace_back ([&] { go.wait(); processor->prepareToPlay (48000.0, 512); });

    go.signal();
    for (auto& host : hosts)
        host.join();

    TestEnvironment::drainMessageThread();
    // Waiting for at least six lets a doubled first prepare, with twelve values, reach the exact
    // count below and fail there. The second drain gives stragglers time to arrive.
    ASSERT_TRUE (TestEnvironment::waitUntil ([&] { return recorder.values().size() >= 6; }));
    TestEnvironment::drainMessageThread();
    EXPECT_EQ (recorder.values().size(), 6u);
    EXPECT_NE (processor->instanceNumber.load(), 0);
}

TEST_F (HostCallbacks, TrackNameBecomesTheTitleOnlyOnce)
{
    // Each list of names goes to a fresh processor, one host update per entry, and the title left
    // at the end is returned. An entry of nullopt is an update that carries no name.
    const auto titleAfter = [] (std::vector<std::optional<juce::String>> names)
    {
        auto processor = makeProcessor();

        for (const auto& name : names)
        {
            juce::AudioProcessor::TrackProperties properties;
            properties.name = name;
            processor->updateTrackProperties (properties);
        }

        return processor->valueTreeState.state.getProperty ("localTrackTitle").toString();
    };

    EXPECT_EQ (titleAfter ({ juce::String ("Drums") }), "Drums");
    EXPECT_EQ (titleAfter ({ juce::String ("Drums"), juce::String ("Bass") }), "Drums");
    // A missing or empty name settles the title as "Track", and that counts as the one time: in
    // the last case "Bass" arrives second and is ignored.
    EXPECT_EQ (titleAfter ({ std::nullopt }), "Track");
    EXPECT_EQ (titleAfter ({ juce::String() }), "Track");
    EXPECT_EQ (titleAfter ({ std::nullopt, juce::String ("Bass") }), "Track");
}
