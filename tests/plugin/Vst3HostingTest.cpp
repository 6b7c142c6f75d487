// Loads the built VST3 through JUCE's own VST3 hosting, as a host would.
#include "tests/support/TestEnvironment.h"
#include "tools/host/PluginHosting.h"

#include <gtest/gtest.h>

namespace
{
// Checks what a host can learn from the plug-in and do with it: its description, its module info
// file, its buses, the audio it passes and the layouts it takes. The fixture loads a fresh
// instance for each test and releases it afterwards, both through runOnMessageThread, so no state
// carries over between tests.
const juce::File bundle { KELVORO_TEST_VST3_PATH };

struct HostedKelvoro : ::testing::Test
{
    void SetUp() override
    {
        TestEnvironment::runOnMessageThread ([this] { loaded = PluginHosting::loadVst3 (bundle); });
        // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
        // the instance unchecked. TearDown still runs, and resetting an empty pointer does
        // nothing.
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    }

    void TearDown() override
    {
        TestEnvironment::runOnMessageThread ([this] { loaded.instance.reset(); });
    }

    PluginHosting::LoadedPlugin loaded;
};
} // namespace

TEST_F (HostedKelvoro, ReportsItsIdentity)
{
    // The description is what the host got on loading. The second half of the test asks the live
    // instance instead.
    const auto& d = loaded.description;
    EXPECT_EQ (d.name, "Kelvoro");
    EXPECT_EQ (d.descriptiveName, "Kelvoro");
    EXPECT_EQ (d.manufacturerName, "Quillnest");
    EXPECT_EQ (d.version, "0.3");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_TRUE (d.category.contains ("Tools")) << d.category;
    EXPECT_FALSE (d.isInstrument);

    auto& plugin = *loaded.instance;
    EXPECT_TRUE (plugin.hasEditor());
    EXPECT_FALSE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    // VST3 lists no programs for a single one, and JUCE's wrapper adds only its bypass parameter.
    EXPECT_LE (plugin.getNumPrograms(), 1);
    // Must be an ASSERT, since the next line takes element 0.
    ASSERT_EQ (plugin.getParameters().size(), 1);
    EXPECT_EQ (plugin.getParameters()[0], plugin.getBypassParameter());
}

TEST_F (HostedKelvoro, ModuleInfoNamesTheClass)
{
    // A missing file loads as an empty string, which fails the checks below. The escaped quotes
    // make the name match as a whole JSON string, not as part of a longer one.
    const auto info = bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    EXPECT_TRUE (info.contains ("\"Kelvoro\"")) << info;
    EXPECT_TRUE (info.contains ("Quillnest"));
    EXPECT_TRUE (info.contains ("\"Tools\""));
}

TEST_F (HostedKelvoro, HasOneStereoInputAndOutputByDefault)
{
    auto& plugin = *loaded.instance;
    // For JUCE's bus calls true means input and false output. The counts are asserted first
    // because getBus gives a null pointer for a bus that does not exist.
    ASSERT_EQ (plugin.getBusCount (true), 1);
    ASSERT_EQ (plugin.getBusCount (false), 1);
    EXPECT_EQ (plugin.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (HostedKelvoro, PassesAudioThroughBitForBit)
{
    // Both layouts run on the same instance, so the change from stereo to mono is exercised as
    // well.
    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        bool unchanged = false;
        TestEnvironment::runOnMessageThread ([&] { unchanged = PluginHosting::passesThroughUnchanged (*loaded.instance, layout); });
        EXPECT_TRUE (unchanged) << layout.getDescription();
    }
}

// A disabled output cannot be asked for through VST3; the processor's own tests cover it.
TEST_F (HostedKelvoro, AcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    // The 5.1 row has equal input and output and is still refused, which shows that matching alone
    // is not enough.
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        bool accepted = false;
        // This asks about a layout without applying it, so the cases do not affect each other.
        TestEnvironment::runOnMessageThread ([&] { accepted = loaded.instance->checkBusesLayoutSupported (layout); });
        EXPECT_EQ (accepted, c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
