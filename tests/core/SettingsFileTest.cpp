// The settings file read through the strict reader: files JUCE's own class wrote read the same,
// crafted and damaged files neither hang nor crash an instance, and a damaged file is kept as it
// is until the user changes a setting.
#include "core/SettingsFileFormat.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

namespace
{
using Status = SettingsFileFormat::Contents::Status;

void writeWithJuce (const juce::File& file, juce::PropertiesFile::StorageFormat format,
                    std::initializer_list<std::pair<const char*, const char*>> values)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = format;
    juce::PropertiesFile written (file, options);

    for (const auto& [key, value] : values)
        written.setValue (key, juce::String::fromUTF8 (value));

    ASSERT_TRUE (written.save());
}

std::string deepValue (int levels)
{
    std::string text = "<PROPERTIES><VALUE name=\"resize\">";
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text + "</VALUE></PROPERTIES>";
}

// Files that must not read: each was seen to over-read, hang or overflow JUCE's parser, or is a
// form the settings are never stored in.
std::vector<std::pair<const char*, std::string>> damagedFiles()
{
    return {
        { "bytes that are not UTF-8", "<PROPERTIES a=\"\xE5\x01\x7E\"/>" },
        { "a processing instruction followed by text", "<PROPERTIES><?x?>a" },
        { "60000 levels of nesting", deepValue (60000) },
        { "a repeated attribute", "<PROPERTIES><VALUE name=\"resize\" val=\"0\" val=\"1\"/></PROPERTIES>" },
        { "JUCE's binary form", std::string ("PROP\x01\0\0\0", 8) },
        { "JUCE's compressed form", std::string ("CPRP\x1f\x8b\x08\0", 8) },
        { "entities of its own", "<!DOCTYPE p [<!ENTITY e \"x\">]><PROPERTIES><VALUE name=\"a\" val=\"&e;\"/></PROPERTIES>" },
        { "another document", "<SETTINGS><VALUE name=\"resize\" val=\"0\"/></SETTINGS>" },
        { "half a file", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"resize\" val=\"0\"/>" },
    };
}

juce::String fileText() { return settingsFile().loadFileAsString(); }

using SettingsFileReading = ProcessorTest;
} // namespace

TEST_F (SettingsFileReading, FilesJuceWroteReadTheSameAndValuesAreWrittenAsText)
{
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    writeWithJuce (settingsFile(), juce::PropertiesFile::storeAsXML,
                   { { "plain", "text & <more>" }, { "element", "<x a=\"1\"><y/></x>" }, { "accent", "caf\xC3\xA9" }, { "empty", "" } });

    const auto read = SettingsFileFormat::read (settingsFile(), false);
    ASSERT_EQ (read.status, Status::read);
    EXPECT_EQ (read.values["plain"], "text & <more>");
    EXPECT_EQ (read.values["element"], "<x a=\"1\"><y/></x>");   // JUCE stored it as an element
    EXPECT_EQ (read.values["accent"], juce::String::fromUTF8 ("caf\xC3\xA9"));
    EXPECT_TRUE (read.values.containsKey ("empty"));

    // Written back, every value is text, and JUCE's class reads the file as before.
    ASSERT_TRUE (SettingsFileFormat::write (settingsFile(), read.values));
    EXPECT_FALSE (fileText().contains ("<x"));
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile juceReading (settingsFile(), options);
    EXPECT_EQ (juceReading.getAllProperties(), read.values);
    EXPECT_EQ (SettingsFileFormat::read (settingsFile(), false).values, read.values);
}

TEST_F (SettingsFileReading, AValueThatLooksLikeXmlIsSavedBackAsText)
{
    auto processor = makeProcessor();
    TestEnvironment::runOnMessageThread ([&] {
        processor->editAppProperty ("localSaveFolder", "<x");
        processor->editAppProperty ("resizeMaxDimensionLocal", "<y/>");
        EXPECT_TRUE (processor->appProperties.saveIfNeeded());
    });

    const auto disk = settingsOnDisk();
    EXPECT_EQ (disk["localSaveFolder"], "<x");
    EXPECT_EQ (disk["resizeMaxDimensionLocal"], "<y/>");
    EXPECT_TRUE (fileText().contains ("val=\"&lt;y/&gt;\""));
}

TEST_F (SettingsFileReading, CraftedFilesAreDamagedAndReadFast)
{
    for (const auto& [name, text] : damagedFiles())
        EXPECT_EQ (SettingsFileFormat::readText (text.data(), text.size(), false).status, Status::damaged) << name;

    EXPECT_EQ (SettingsFileFormat::readText ("", 0, false).status, Status::missing);
    EXPECT_EQ (SettingsFileFormat::read (settingsFile(), false).status, Status::missing);
}

// A damaged file may still hold the user's settings for another build that reads it: it stays
// as it is while the instance runs on defaults, until the user changes a setting, whose save
// then writes a whole new file.
TEST_F (SettingsFileReading, ADamagedFileIsKeptUntilTheUserChangesASetting)
{
    for (const auto& [name, text] : damagedFiles())
    {
        SCOPED_TRACE (name);
        settingsFile().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithData (text.data(), text.size()));

        auto processor = makeProcessor();
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (settingsFile().loadFileAsData (onDisk));
        EXPECT_EQ (onDisk, juce::MemoryBlock (text.data(), text.size()));
        EXPECT_EQ (processor->appProperties.getUserSettings()->getValue ("resizeMaxDimensionLocal"), "2268");

        // The folder's watcher re-reads it too: values stay, the file stays.
        TestEnvironment::runOnMessageThread ([&] { processor->fileChanged (settingsFile(), FileSystemWatcher::fileUpdated); });
        EXPECT_EQ (processor->appProperties.getUserSettings()->getValue ("versionText"), "v0.3");

        // The instance works on: a received picture is stored.
        EXPECT_TRUE (processor->addPicture ("p", PictureFixtures::dataUrl ("image/jpeg", PictureFixtures::jpeg (8, 8)), nullptr));

        TestEnvironment::runOnMessageThread ([&] {
            processor->editAppProperty ("resize", "0");
            EXPECT_TRUE (processor->appProperties.saveIfNeeded());
        });

        const auto disk = settingsOnDisk();
        EXPECT_EQ (disk["resize"], "0");
        EXPECT_EQ (disk["versionText"], "v0.3");
        EXPECT_EQ (disk["resizeMaxDimensionCloud"], "1134");
    }
}
