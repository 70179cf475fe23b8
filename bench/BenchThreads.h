#pragma once

#include <juce_core/juce_core.h>

#include <sys/resource.h>
#include <unistd.h>

#include <map>

namespace auralumen::bench
{

/** User time plus system time of one thread of this process, in seconds. */
inline double threadCpuSeconds (long threadId)
{
    const auto stat = juce::File ("/proc/self/task/" + juce::String (threadId) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

    // After the name: state is field 3, utime field 14, stime field 15.
    if (fields.size() < 13)
        return 0.0;

    return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) sysconf (_SC_CLK_TCK);
}

/** CPU seconds of this process's threads by their names. */
inline std::map<juce::String, double> cpuSecondsByThreadName()
{
    std::map<juce::String, double> result;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        result[task.getChildFile ("comm").loadFileAsString().trim()] += threadCpuSeconds (task.getFileName().getLargeIntValue());

    return result;
}

/** Seconds one thread of this process has spent waiting on a run queue, ready to
    run but without a processor. */
inline double threadRunQueueWaitSeconds (long threadId)
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/task/" + juce::String (threadId) + "/schedstat")
                                                           .loadFileAsString(), " ", "");
    return fields.size() < 2 ? 0.0 : fields[1].getDoubleValue() / 1.0e9;
}

/** Seconds one thread of this process has run on a processor, to the nanosecond (the
    scheduler's own count, where the user and system times of /proc are sampled at ticks). */
inline double threadRunSeconds (long threadId)
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/task/" + juce::String (threadId) + "/schedstat")
                                                           .loadFileAsString(), " ", "");
    return fields.isEmpty() ? 0.0 : fields[0].getDoubleValue() / 1.0e9;
}

/** The seconds this process's threads have run, by their names. */
inline std::map<juce::String, double> runSecondsByThreadName()
{
    std::map<juce::String, double> result;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        result[task.getChildFile ("comm").loadFileAsString().trim()] += threadRunSeconds (task.getFileName().getLargeIntValue());

    return result;
}

/** Seconds this process's threads (those running now) have spent together ready to run
    but without a processor. */
inline double processRunQueueWaitSeconds()
{
    double total = 0.0;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        total += threadRunQueueWaitSeconds (task.getFileName().getLargeIntValue());

    return total;
}

/** How often the threads of this process with this name have gone to sleep and woken
    again so far: their voluntary context switches (a thread that waits for a timer or an
    event switches once per wait). */
inline long long wakeupsOfThreadsNamed (const juce::String& name)
{
    long long total = 0;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getChildFile ("comm").loadFileAsString().trim() != name)
            continue;

        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("voluntary_ctxt_switches:"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }

    return total;
}

/** User time plus system time of the whole process, every thread (also those that have
    ended), in seconds. */
inline double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1.0e6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1.0e6;
}

} // namespace auralumen::bench
