#include "engine/XmlPreflight.h"

#include <gtest/gtest.h>

using namespace auralumen;

namespace
{
    const char* nameOf (XmlPreflightResult r)
    {
        switch (r)
        {
            case XmlPreflightResult::wellFormed:  return "wellFormed";
            case XmlPreflightResult::malformed:   return "malformed";
            case XmlPreflightResult::tooDeep:     return "tooDeep";
            case XmlPreflightResult::unsupported: return "unsupported";
        }
        return "?";
    }
}

TEST (XmlPreflight, ClassifiesTexts)
{
    using R = XmlPreflightResult;

    const struct { const char* text; R expected; int depth; } cases[] = {
        { "<a/>",                                                   R::wellFormed, 1 },
        { "<?xml version=\"1.0\"?>\r\n<!-- x --><a b='1' c = \"2\"/>", R::wellFormed, 1 },
        { "<a><b><c/></b><b/></a>",                                 R::wellFormed, 3 },
        { "<a>x &amp; &lt; &#65; &#x1F600; &custom; <![CDATA[<b>]]><!-- <c> --></a>", R::wellFormed, 1 },
        { "<a b=\"x > y\" c='\"'/>",                                R::wellFormed, 1 },
        { "<a></a > trailing <garbage",                             R::wellFormed, 1 },
        { "<a><b/><?pi?></a>",                                      R::unsupported, 2 },
        { "<!DOCTYPE a><a/>",                                       R::unsupported, 0 },
        { "<!-- x --><!DOCTYPE a [<!ENTITY e \"&xe;\">]><a/>",      R::unsupported, 0 },
        { "",                                                       R::malformed, 0 },
        { "text",                                                   R::malformed, 0 },
        { "<a>",                                                    R::malformed, 1 },
        { "<a></b>",                                                R::malformed, 1 },
        { "<a b=\"1/>",                                             R::malformed, 1 },
        { "<a b=\"x<y\"/>",                                         R::malformed, 1 },
        { "<a b/>",                                                 R::malformed, 1 },
        { "<a b=1/>",                                               R::malformed, 1 },
        { "< a/>",                                                  R::malformed, 1 },
        { "<a>&#x</a>",                                             R::malformed, 1 },
        { "<a b=\"&#x\"/>",                                         R::malformed, 1 },
        { "<a b=\"&#x41\"/>",                                       R::malformed, 1 },
        { "<a>&#x123456789;</a>",                                   R::malformed, 1 },
        { "<a>&#0;</a>",                                            R::malformed, 1 },
        { "<a>&#x110000;</a>",                                      R::malformed, 1 },
        { "<a>&amp</a>",                                            R::malformed, 1 },
        { "<a>&;</a>",                                              R::malformed, 1 },
        { "<a><!-- open</a>",                                       R::malformed, 1 },
        { "<a><![CDATA[open</a>",                                   R::malformed, 1 },
        // An opener's own characters never close it.
        { "<?><a/>",                                                R::malformed, 0 },
        { "<!--><a/>",                                              R::malformed, 0 },
        { "<a><!--></a>--></a>",                                    R::wellFormed, 1 },
        { "<a><!ELEMENT x></a>",                                    R::malformed, 1 },
    };

    for (const auto& c : cases)
    {
        int depth = -1;
        EXPECT_STREQ (nameOf (preflightXml (juce::String::fromUTF8 (c.text), 8, &depth)), nameOf (c.expected)) << c.text;
        EXPECT_EQ (depth, c.depth) << c.text;
    }
}

TEST (XmlPreflight, DepthLimit)
{
    const auto nested = [] (int levels)
    {
        return juce::String::repeatedString ("<a>", levels - 1) + "<b x=\"1\"/>" + juce::String::repeatedString ("</a>", levels - 1);
    };

    int depth = 0;
    EXPECT_EQ (preflightXml (nested (5), 5, &depth), XmlPreflightResult::wellFormed);
    EXPECT_EQ (depth, 5);
    EXPECT_EQ (preflightXml (nested (6), 5, &depth), XmlPreflightResult::tooDeep);

    // The check itself does not recurse: a million levels are refused without trouble.
    EXPECT_EQ (preflightXml (juce::String::repeatedString ("<a>", 1000000), 64), XmlPreflightResult::tooDeep);

    // Its verdicts agree with the framework's parser on what it lets through.
    const auto text = nested (5);
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByName ("a"), nullptr);
}
