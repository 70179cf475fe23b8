#pragma once

#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace auralumen::vst3host
{
    // Loading the bundle is slow, so every suite built on this fixture shares one
    // instance, created before its first test and destroyed after its last, while
    // the framework is still running. Tests leave it released and in its default layout.
    template <typename Base = ::testing::Test>
    class SharedPluginTest : public Base
    {
    public:
        static void SetUpTestSuite()
        {
            loadError().clear();
            sharedInstance() = loadPlugin (loadError());
        }

        static void TearDownTestSuite()
        {
            if (sharedInstance() != nullptr)
                sharedInstance()->releaseResources();

            sharedInstance().reset();
        }

    protected:
        void SetUp() override
        {
            ASSERT_NE (sharedInstance(), nullptr) << loadError();
        }

        // Only for use after SetUp succeeded.
        juce::AudioPluginInstance& plugin() { return *sharedInstance(); }

        // Null when loading failed; TearDown runs even after a failed SetUp.
        static juce::AudioPluginInstance* loadedPlugin() { return sharedInstance().get(); }

    private:
        static std::unique_ptr<juce::AudioPluginInstance>& sharedInstance()
        {
            static std::unique_ptr<juce::AudioPluginInstance> instance;
            return instance;
        }

        static juce::String& loadError()
        {
            static juce::String error;
            return error;
        }
    };
}
