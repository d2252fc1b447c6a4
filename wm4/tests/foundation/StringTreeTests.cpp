// Text lines of the object dump.
#include "Wm4Object.h"
#include "Wm4StringTree.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>

using namespace Wm4;

namespace
{
// Line turns a char* made by Format into a std::string and frees it with delete[], so every Format
// result passed here must be a new[] buffer. A null result becomes "(null)", which shows up as a
// mismatch instead of a crash.
std::string Line(char* acLine)
{
    std::string kLine = acLine ? acLine : "(null)";
    delete[] acLine;
    return kLine;
}
}

// Strings and children are kept in two separate ordered lists. ToText interleaves them in the
// order they were appended and indents each child's lines by the given number of spaces.
TEST(StringTree, LinesAndChildrenKeepTheirOrder)
{
    std::unique_ptr<StringTree> spkTree(new StringTree);
    spkTree->Append(Format(&Object::TYPE, "name"));
    StringTree* pkChild = new StringTree;
    pkChild->Append("inner");
    spkTree->Append(pkChild);
    spkTree->Append(std::string("after"));
    // Null strings and null children are ignored. That is why the counts below stay at 2 strings
    // and 1 child.
    spkTree->Append((char*)nullptr);
    spkTree->Append((StringTree*)nullptr);

    EXPECT_EQ(2, spkTree->GetStringQuantity());
    EXPECT_STREQ("Wm4.Object <name>", spkTree->GetString(0));
    EXPECT_STREQ("after", spkTree->GetString(1));
    EXPECT_EQ(nullptr, spkTree->GetString(2));
    EXPECT_EQ(1, spkTree->GetChildQuantity());
    EXPECT_EQ(pkChild, spkTree->GetChild(0));
    EXPECT_EQ(nullptr, spkTree->GetChild(1));
    // "inner" sits between the two strings because it was appended between them, and it carries
    // the 3-space indent; with 0 it is flush left.
    EXPECT_EQ("Wm4.Object <name>\n   inner\nafter\n", spkTree->ToText(3));
    EXPECT_EQ("Wm4.Object <name>\ninner\nafter\n", spkTree->ToText(0));
}

// Every Format call runs while a decimal-comma locale may be active. The output must still use '.'
// and the fixed layouts: "1.5e+10", matrix rows split by ";", "identity" for a default
// Transformation, and "" for a null label.
TEST(StringTree, LabelledValuesUseTheCLocale)
{
    // A process locale with a decimal comma must not leak into the text.
    const char* acOld = setlocale(LC_NUMERIC, nullptr);
    // setlocale's returned pointer may be overwritten by the next setlocale call, so the old
    // locale name is copied first.
    std::string kOld = acOld ? acOld : "C";
    // Either locale may be missing on the machine; bComma records whether one of them took effect.
    bool bComma = setlocale(LC_NUMERIC, "de_DE.UTF-8") || setlocale(LC_NUMERIC, "fr_FR.UTF-8");

    Transformation kTransform;
    kTransform.SetTranslate(Vector3f(1, 2, 3));
    struct Case
    {
        std::string Got, Expected;
    };
    const Case akCases[] = {
        {Line(Format("col =", 3)), "col = 3"},
        {Line(Format("flag =", true)), "flag = true"},
        {Line(Format("id =", 4000000000u)), "id = 4000000000"},
        {Line(Format("angle =", 0.5f)), "angle = 0.5"},
        {Line(Format("big =", 1.5e10)), "big = 1.5e+10"},
        {Line(Format("name =", "x y")), "name = x y"},
        {Line(Format("name =", std::string("s"))), "name = s"},
        {Line(Format("v =", Vector3f(1.5f, -2, 0))), "v = (1.5, -2, 0)"},
        {Line(Format("p =", Vector2f(0.25f, 1))), "p = (0.25, 1)"},
        {Line(Format("c =", ColorRGBA(1, 0.5f, 0, 1))), "c = (1, 0.5, 0, 1)"},
        {Line(Format("m =", Matrix3f(1, 2, 3, 4, 5, 6, 7, 8, 9))), "m = [1 2 3; 4 5 6; 7 8 9]"},
        {Line(Format("t =", Transformation())), "t = identity"},
        {Line(Format("t =", kTransform)),
            "t = translate = (1, 2, 3) rotate = [1 0 0; 0 1 0; 0 0 1] scale = (1, 1, 1)"},
        {Line(Format(nullptr)), ""},
    };
    // The old locale is restored right after the values are built and before any checks, so the
    // rest of the process never sees the comma locale.
    setlocale(LC_NUMERIC, kOld.c_str());
    for (const Case& rkCase : akCases)
    {
        EXPECT_EQ(rkCase.Expected, rkCase.Got);
    }
    // Without a comma locale the test still passes, so the log line makes clear that only C-locale
    // output was proven.
    if (!bComma)
    {
        GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked in the C locale only";
    }
}
