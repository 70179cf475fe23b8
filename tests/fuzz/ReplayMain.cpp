// Runs the fuzz harness over kept inputs (files, or folders of files) without libFuzzer, so the
// corpus is checked by every normal test run. Exits non-zero if the folder holds no inputs.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    int inputs = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File given (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        auto files = given.isDirectory() ? given.findChildFiles (juce::File::findFiles, true)
                                         : juce::Array<juce::File> { given };
        files.sort();

        for (const auto& f : files)
        {
            juce::MemoryBlock bytes;

            if (! f.loadFileAsData (bytes))
            {
                std::fprintf (stderr, "cannot read %s\n", f.getFullPathName().toRawUTF8());
                return 1;
            }

            LLVMFuzzerTestOneInput (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
            ++inputs;
        }
    }

    std::printf ("replayed %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
