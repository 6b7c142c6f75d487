// picture_memory_benchmark [COUNT]: the memory the store adds for COUNT phone pictures
// (default 20) received as data URLs, once with saving to a folder on and once with it off.
// Each case runs in a child process of its own and prints the growth of its resident set,
// measured after malloc_trim so that freed heap pages do not count.
#include "core/KelvoroAudioProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
double residentMegabytes()
{
    malloc_trim (0);
    long pages = 0, resident = 0;

    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (statm);
    }

    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

int runCase (bool saving, int count)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvoro-memory", "");
    temp.getChildFile ("home").createDirectory();
    // The processor writes its settings file; keep it out of the user's home.
    setenv ("HOME", temp.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        juce::MemoryBlock bytes;
        const auto fixture = juce::File (KELVORO_FIXTURES_DIR).getChildFile ("phone-4032x3024.jpg");

        if (! fixture.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "missing fixture %s\n", fixture.getFullPathName().toRawUTF8());
            status = 1;
        }
        else
        {
            const auto dataUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
            auto processor = std::make_unique<KelvoroAudioProcessor>();
            auto* settings = processor->appProperties.getUserSettings();
            settings->setValue ("localSave", saving ? "1" : "0");
            settings->setValue ("localSaveFolder", temp.getChildFile ("pictures").getFullPathName());

            const auto before = residentMegabytes();

            for (int i = 0; i < count && status == 0; ++i)
                if (! processor->addPicture ("picture-" + juce::String (i), dataUrl, nullptr))
                    status = 1;

            const auto added = residentMegabytes() - before;
            std::printf ("%-11s %d pictures of %.2f MB: +%.1f MB resident, %.2f MB a picture\n",
                         saving ? "saving on" : "saving off", count, (double) bytes.getSize() / (1024.0 * 1024.0),
                         added, added / count);
            std::fflush (stdout);   // the child leaves through _exit
        }
    }

    temp.deleteRecursively();
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::max (1, std::atoi (argv[1])) : 20;
    int failures = 0;

    // Each case in a fresh process: the first one's heap would otherwise hide the second's growth.
    for (const bool saving : { true, false })
    {
        std::fflush (stdout);
        const pid_t child = fork();

        if (child == 0)
            _exit (runCase (saving, count));

        int status = 1;

        if (child < 0 || waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            ++failures;
    }

    return failures == 0 ? 0 : 1;
}
