/*
 * Starts social exports and source downloads from the editor. startSocialExport checks the audio
 * source and whether an export is running, then opens a folder chooser. Its result goes to
 * queueSocialExports, which collects the export options from the controls and hands the jobs, a
 * plan snapshot and any video path to the exporter. downloadYouTubeSource passes the URL text and
 * a download folder to the importer.
 */
#include "editor/AuralumenAudioProcessorEditor.h"

#include "editor/SocialExportJobs.h"
#include "platform/win32/ProcessAndFolders.h"

using namespace auralumen;

void AuralumenAudioProcessorEditor::startSocialExport (bool allTargets, bool recording, bool youtubeOnly)
{
    // A default File means no audio was loaded; existsAsFile also catches a file removed since
    // loading.
    if (audioSourceFile == juce::File() || ! audioSourceFile.existsAsFile())
    {
        setStatus ("Load or drag a mastered audio file before exporting.", true);
        return;
    }

    if (socialExporter.isRunning())
    {
        setStatus ("An export queue is already running.", true);
        return;
    }

    launchChooser ("Choose the Auralumen export folder", chooserStartFolder (CSIDL_MYVIDEO), {},
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                   [this, allTargets, recording, youtubeOnly] (const juce::FileChooser& chooser)
                   {
                       queueSocialExports (chooser.getResult(), allTargets, recording, youtubeOnly);
                   });
}

void AuralumenAudioProcessorEditor::queueSocialExports (const juce::File& folder, bool allTargets, bool recording, bool youtubeOnly)
{
    // A result that is not a folder ends here, with no status message.
    if (! folder.isDirectory())
        return;

    SocialExportSettings settings;
    settings.allTargets = allTargets;
    settings.recording = recording;
    settings.youtubeOnly = youtubeOnly;

    // Each target toggle is copied to the entry at the same index in settings.targetsOn.
    for (size_t i = 0; i < targetToggles.size(); ++i)
        settings.targetsOn[i] = targetToggles[i].getToggleState();

    settings.smartReframe = smartReframeToggle.getToggleState();
    settings.lengthId = lengthBox.getSelectedId();
    settings.qualityId = exportQualityBox.getSelectedId();
    settings.fpsId = exportFpsBox.getSelectedId();

    const auto message = socialExporter.start (buildSocialExportJobs (audioSourceFile, folder, settings),
                                               processorRef.getPlanSnapshot(),
                                               videoSourceFile == juce::File() ? juce::String() : videoSourceFile.getFullPathName());

    // A non-empty message from the exporter means the queue was refused; it is shown as an error.
    if (message.isNotEmpty())
    {
        setStatus (message, true);
        return;
    }

    // Every accepted queue is a new run, so its end is reported even when it comes
    // before the next tick has seen it running.
    lastExportState = 0;
    setStatus ("Social export queue started.", false);
}

juce::File AuralumenAudioProcessorEditor::getDownloadFolder()
{
    // Without a video folder from the shell, downloads go into the home folder.
    auto videos = shellFolder (CSIDL_MYVIDEO);

    if (videos == juce::File())
        videos = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    return videos.getChildFile ("Auralumen Downloads");
}

void AuralumenAudioProcessorEditor::downloadYouTubeSource()
{
    const auto folder = getDownloadFolder();
    const auto message = youTubeImporter.start (videoUrlEditor.getText(), folder);

    if (message.isNotEmpty())
    {
        setStatus (message, true);
        return;
    }

    // Reset as for exports, so this download's end is reported.
    lastImportState = 0;
    setStatus ("Downloading authorized YouTube source to " + folder.getFullPathName(), false);
}
