/*
 * Handles the editor's file work: choosing, dropping and loading audio and video sources, opening
 * and saving session files, the status line and the output window. Every chooser goes through
 * launchChooser. It keeps one chooser alive in the editor and calls the given handler only with a
 * chosen file, and only while the editor still exists. Audio is checked by opening a reader before
 * the processor loads it. Video loads asynchronously and reports back through onVideoLoaded.
 * Saving adds the session extension and asks again when that leads to a different file that
 * already exists.
 */
#include "editor/AuralumenAudioProcessorEditor.h"

#include "editor/EditorPalette.h"
#include "editor/FrameStateBuilder.h"
#include "engine/AudioFormats.h"
#include "platform/win32/ProcessAndFolders.h"

using namespace auralumen;

namespace
{
    // An unscoped enum, so the flags combine with | into the int that launchChooser takes.
    enum ChooserFlags
    {
        openMode = juce::FileBrowserComponent::openMode,
        saveMode = juce::FileBrowserComponent::saveMode,
        canSelectFiles = juce::FileBrowserComponent::canSelectFiles,
        canSelectDirectories = juce::FileBrowserComponent::canSelectDirectories,
        warnAboutOverwriting = juce::FileBrowserComponent::warnAboutOverwriting
    };

    // Extensions carry their dot and are lower case, matching what lowerCaseExtension returns.
    const juce::StringArray audioExtensions { ".wav", ".mp3", ".flac", ".aac", ".m4a" };
    const juce::StringArray videoExtensions { ".mp4", ".mov", ".avi", ".mkv", ".webm", ".mpeg", ".mpg" };

    /** The lower-cased extension with its dot, or empty when the name has none. */
    juce::String lowerCaseExtension (const juce::String& path)
    {
        // Builds a File without checking the path, only to read its extension. Song.WAV gives
        // .wav; a name with no dot gives an empty string.
        return juce::File::createFileWithoutCheckingPath (path).getFileExtension().toLowerCase();
    }

    juce::String fromUtf8 (const char* text)   { return juce::String::fromUTF8 (text); }
}

//==============================================================================
void AuralumenAudioProcessorEditor::setStatus (juce::String message, bool isError)
{
    statusIsError = isError;
    statusLabel.setText (message, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, (isError ? palette::errorText : palette::secondaryText));
}

void AuralumenAudioProcessorEditor::showOutputWindow()
{
    // Created on first use and reused afterwards; its callback makes frame states from the
    // processor.
    if (outputWindow == nullptr)
        outputWindow = std::make_unique<OutputWindow> ([this] { return makeFrameState (processorRef); });

    outputWindow->setVisible (true);
    // Each call shows the window full screen and in front, even when it is already open.
    outputWindow->setFullScreen (true);
    outputWindow->toFront (true);
}

//==============================================================================
juce::File AuralumenAudioProcessorEditor::shellFolder (int csidl)
{
    juce::String path;

    // A failed call or an empty path gives a default File, which callers treat as no folder.
    if (SHGetSpecialFolderPathW (nullptr, path, csidl, FALSE) == 0 || path.isEmpty())
        return {};

    return juce::File (path);
}

juce::File AuralumenAudioProcessorEditor::chooserStartFolder (int csidl)
{
    // The shell names the user's folders whether or not they exist here; a chooser
    // starts without a folder rather than in a missing one.
    const auto folder = shellFolder (csidl);
    return folder.isDirectory() ? folder : juce::File();
}

void AuralumenAudioProcessorEditor::launchChooser (const juce::String& title, const juce::File& start,
                                                   const juce::String& patterns, int chooserFlags,
                                                   std::function<void (const juce::FileChooser&)> onResult)
{
    // The chooser is held in a member because launchAsync returns at once and the dialog must
    // outlive this call. Each new launch replaces the previous chooser.
    fileChooser = std::make_unique<juce::FileChooser> (title, start, patterns);
    fileChooser->launchAsync (chooserFlags, [safeThis = juce::Component::SafePointer<AuralumenAudioProcessorEditor> (this),
                                      onResult = std::move (onResult)] (const juce::FileChooser& chooser)
    {
        // The SafePointer becomes null once the editor is deleted. An empty result, as from a
        // cancelled dialog, is dropped, so handlers only ever receive a chosen file.
        if (safeThis == nullptr || chooser.getResult() == juce::File())
            return;

        onResult (chooser);
    });
}

void AuralumenAudioProcessorEditor::openAudioChooser()
{
    launchChooser ("Choose the mastered audio source", chooserStartFolder (CSIDL_MYMUSIC), "*.wav;*.mp3;*.flac;*.aac;*.m4a",
                   openMode | canSelectFiles, [this] (const juce::FileChooser& chooser) { loadAudioFile (chooser.getResult()); });
}

void AuralumenAudioProcessorEditor::openVideoChooser()
{
    launchChooser ("Choose a local video source", chooserStartFolder (CSIDL_MYVIDEO), "*.mp4;*.mov;*.avi;*.mkv;*.webm;*.mpeg;*.mpg",
                   openMode | canSelectFiles, [this] (const juce::FileChooser& chooser) { loadVideoSource (chooser.getResult()); });
}

void AuralumenAudioProcessorEditor::openLoadSessionChooser()
{
    launchChooser ("Open Auralumen Session", chooserStartFolder (CSIDL_PERSONAL), "*.auralumen",
                   openMode | canSelectFiles, [this] (const juce::FileChooser& chooser) { loadChosenSession (chooser.getResult()); });
}

void AuralumenAudioProcessorEditor::openSaveSessionChooser()
{
    const auto documents = chooserStartFolder (CSIDL_PERSONAL);
    // Suggests a file name inside the documents folder, or no starting location when that folder
    // is missing.
    const auto start = documents == juce::File() ? juce::File() : documents.getChildFile ("Auralumen Session.auralumen");

    launchChooser ("Save Auralumen Session", start, "*.auralumen", saveMode | canSelectFiles | warnAboutOverwriting,
                   [this] (const juce::FileChooser& chooser) { saveChosenSession (chooser.getResult()); });
}

//==============================================================================
void AuralumenAudioProcessorEditor::loadAudioFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    // The reader only proves the file decodes and supplies its length. The unique_ptr closes it on
    // return, before the processor loads the file itself.
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        setStatus ("The selected audio source could not be decoded.", true);
        return;
    }

    // The source is kept for export even if standalone loading fails below; that failure is
    // reported without the error colour.
    audioSourceFile = file;
    standaloneNoticeShown = false;

    // Length in seconds: 441000 samples at 44100 Hz gives 10.0; a zero sample rate gives 0.
    const auto seconds = reader->sampleRate > 0.0 ? static_cast<double> (reader->lengthInSamples) / reader->sampleRate : 0.0;
    sourceInfoLabel.setText ("MASTER AUDIO\n" + file.getFileName() + "\n" + juce::String (seconds, 1) + " seconds",
                             juce::dontSendNotification);

    const auto result = processorRef.loadStandaloneAudio (file);

    if (result.wasOk())
        setStatus (fromUtf8 ("Audio selected \xe2\x80\x94 standalone playback is loading asynchronously."), false);
    else
        setStatus ("Audio selected for export. " + result.getErrorMessage(), false);
}

void AuralumenAudioProcessorEditor::loadVideoSource (const juce::File& file)
{
    setStatus (fromUtf8 ("Loading video asynchronously\xe2\x80\xa6"), false);

    // The callback checks its own SafePointer because the load finishes after this call returns.
    // The file is captured by value.
    videoPreview->loadVideo (file.getFullPathName(),
                             [safeThis = juce::Component::SafePointer<AuralumenAudioProcessorEditor> (this), file] (const juce::Result& result)
                             {
                                 if (safeThis != nullptr)
                                     safeThis->onVideoLoaded (file, result);
                             });
}

void AuralumenAudioProcessorEditor::onVideoLoaded (const juce::File& file, const juce::Result& result)
{
    // Does nothing when there is no preview to show the video in.
    if (videoPreview == nullptr)
        return;

    if (result.failed())
    {
        setStatus ("Video load failed: " + result.getErrorMessage(), true);
        return;
    }

    // On success the video replaces the main preview, and the effects overlay is brought in front
    // without taking focus.
    videoSourceFile = file;
    videoPreview->setVisible (true);
    mainPreview->setVisible (false);
    effectsOverlay->setVisible (true);
    effectsOverlay->toFront (false);
    videoPreview->resumePlayback();

    const auto bounds = videoPreview->getVideoBounds();
    sourceInfoLabel.setText ("LOCAL VIDEO\n" + file.getFileName() + "\n" + juce::String (bounds.getWidth())
                                 + fromUtf8 (" \xc3\x97 ") + juce::String (bounds.getHeight()),
                             juce::dontSendNotification);
    setStatus ("Local video loaded into the reactive effects compositor.", false);
}

//==============================================================================
void AuralumenAudioProcessorEditor::loadChosenSession (const juce::File& file)
{
    // The reader's empty message reads "Unknown Error" in a failed result.
    const auto result = processorRef.loadSessionFile (file);

    if (result.wasOk())
        setStatus ("Visual session loaded.", false);
    else
        setStatus (result.getErrorMessage(), true);
}

void AuralumenAudioProcessorEditor::saveChosenSession (const juce::File& file)
{
    // withFileExtension adds or replaces the extension: both mix and mix.txt become mix.auralumen.
    const auto target = file.withFileExtension ("auralumen");

    // The dialog asked about replacing the chosen name only: a different file that the
    // extension leads to is not replaced without asking.
    if (target != file && target.exists())
    {
        auto options = juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::QuestionIcon)
                           .withTitle ("Save Auralumen Session")
                           .withMessage (fromUtf8 ("\xe2\x80\x9c") + target.getFileName()
                                         + fromUtf8 ("\xe2\x80\x9d already exists. Do you want to replace it?"))
                           .withButton ("REPLACE")
                           .withButton ("CANCEL")
                           .withAssociatedComponent (this);

        // The question is asynchronous, so this call returns at once and the editor is checked
        // again when the user answers. A result of 1 writes the file; any other result writes
        // nothing and says so.
        juce::AlertWindow::showAsync (options, [safeThis = juce::Component::SafePointer<AuralumenAudioProcessorEditor> (this),
                                                target] (int button)
        {
            if (safeThis == nullptr)
                return;

            if (button == 1)
                safeThis->writeSession (target);
            else
                safeThis->setStatus ("The visual session was not saved.", false);
        });
        return;
    }

    writeSession (target);
}

void AuralumenAudioProcessorEditor::writeSession (const juce::File& target)
{
    const auto result = processorRef.saveSessionFile (target);

    if (result.wasOk())
        setStatus ("Visual session saved.", false);
    else
        setStatus (result.getErrorMessage(), true);
}

//==============================================================================
bool AuralumenAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only single-file drops are accepted. The extension check ignores case, so Clip.MP4 is
    // accepted.
    if (files.size() != 1)
        return false;

    const auto extension = lowerCaseExtension (files[0]);
    return audioExtensions.contains (extension) || videoExtensions.contains (extension);
}

void AuralumenAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Checked again so a drop never loads a file that the drag test would refuse.
    if (! isInterestedInFileDrag (files))
        return;

    const juce::File file (files[0]);

    // A file that passed the test but lacks an audio extension has a video one.
    if (audioExtensions.contains (lowerCaseExtension (files[0])))
        loadAudioFile (file);
    else
        loadVideoSource (file);
}
