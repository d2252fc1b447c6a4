/*
 * Checks that each accessor of MStr returns a one-character string holding exactly the character
 * listed for it. Every accessor is called through a table of member pointers on an object made by
 * copy construction and then copy assignment. A set of the characters seen confirms that no two
 * accessors give the same character.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KxMStr.h"

using KxWm4::MStr;

TEST(MStr, EveryMethodGivesItsOneCharacter)
{
    // All accessors share this const, no-argument signature returning std::string, so a single
    // member-pointer type can hold each of them in the table.
    typedef std::string (MStr::*Method)() const;
    const struct
    {
        const char* acName;
        Method oMethod;
        char cExpected;
    } akTable[] = {
        {"dot", &MStr::dot, '.'},
        {"dotInter", &MStr::dotInter, '?'},
        {"dotExcl", &MStr::dotExcl, '!'},
        {"plus", &MStr::plus, '+'},
        {"equal", &MStr::equal, '='},
        {"dollar", &MStr::dollar, '$'},
        {"and_", &MStr::and_, '&'},
        {"at", &MStr::at, '@'},
        {"slash", &MStr::slash, '/'},
        {"antislash", &MStr::antislash, '\\'},
        {"dash", &MStr::dash, '-'},
        {"underscore", &MStr::underscore, '_'},
        {"tild", &MStr::tild, '^'},
        {"parenthOn", &MStr::parenthOn, '('},
        {"parenthOff", &MStr::parenthOff, ')'},
        {"bracketOn", &MStr::bracketOn, '['},
        {"bracketOff", &MStr::bracketOff, ']'},
        {"braceOn", &MStr::braceOn, '{'},
        {"braceOff", &MStr::braceOff, '}'},
        {"comma", &MStr::comma, ','},
        {"CR", &MStr::CR, '\n'},
        {"pipe", &MStr::pipe, '|'},
        {"space", &MStr::space, ' '},
        {"zero", &MStr::zero, '0'},
        {"one", &MStr::one, '1'},
        {"two", &MStr::two, '2'},
        {"three", &MStr::three, '3'},
        {"four", &MStr::four, '4'},
        {"five", &MStr::five, '5'},
        {"six", &MStr::six, '6'},
        {"seven", &MStr::seven, '7'},
        {"eight", &MStr::eight, '8'},
        {"nine", &MStr::nine, '9'},
        {"a", &MStr::a, 'a'},
        {"b", &MStr::b, 'b'},
        {"c", &MStr::c, 'c'},
        {"d", &MStr::d, 'd'},
        {"e", &MStr::e, 'e'},
        {"f", &MStr::f, 'f'},
        {"g", &MStr::g, 'g'},
        {"h", &MStr::h, 'h'},
        {"i", &MStr::i, 'i'},
        {"j", &MStr::j, 'j'},
        {"k", &MStr::k, 'k'},
        {"l", &MStr::l, 'l'},
        {"m", &MStr::m, 'm'},
        {"n", &MStr::n, 'n'},
        {"o", &MStr::o, 'o'},
        {"p", &MStr::p, 'p'},
        {"q", &MStr::q, 'q'},
        {"r", &MStr::r, 'r'},
        {"s", &MStr::s, 's'},
        {"t", &MStr::t, 't'},
        {"u", &MStr::u, 'u'},
        {"v", &MStr::v, 'v'},
        {"w", &MStr::w, 'w'},
        {"x", &MStr::x, 'x'},
        {"y", &MStr::y, 'y'},
        {"z", &MStr::z, 'z'},
        {"A", &MStr::A, 'A'},
        {"B", &MStr::B, 'B'},
        {"C", &MStr::C, 'C'},
        {"D", &MStr::D, 'D'},
        {"E", &MStr::E, 'E'},
        {"F", &MStr::F, 'F'},
        {"G", &MStr::G, 'G'},
        {"H", &MStr::H, 'H'},
        {"I", &MStr::I, 'I'},
        {"J", &MStr::J, 'J'},
        {"K", &MStr::K, 'K'},
        {"L", &MStr::L, 'L'},
        {"M", &MStr::M, 'M'},
        {"N", &MStr::N, 'N'},
        {"O", &MStr::O, 'O'},
        {"P", &MStr::P, 'P'},
        {"Q", &MStr::Q, 'Q'},
        {"R", &MStr::R, 'R'},
        {"S", &MStr::S, 'S'},
        {"T", &MStr::T, 'T'},
        {"U", &MStr::U, 'U'},
        {"V", &MStr::V, 'V'},
        {"W", &MStr::W, 'W'},
        {"X", &MStr::X, 'X'},
        {"Y", &MStr::Y, 'Y'},
        {"Z", &MStr::Z, 'Z'}
    };
    // The count check ties the table size to the number of accessors. A change to either means
    // this figure and the uniqueness check below must change together.
    ASSERT_EQ(85u, sizeof(akTable) / sizeof(akTable[0]));

    MStr kM;
    // The accessors are called on a copy-constructed, then copy-assigned object, so copying must
    // keep their results unchanged.
    MStr kCopy(kM);
    kCopy = kM;
    std::set<char> kSeen;
    for (const auto& rkEntry : akTable)
    {
        // The ".*" operator applies the stored member pointer to the copy.
        std::string kText = (kCopy.*rkEntry.oMethod)();
        ASSERT_EQ(1u, kText.size()) << rkEntry.acName;
        EXPECT_EQ(rkEntry.cExpected, kText[0]) << rkEntry.acName;
        kSeen.insert(kText[0]);
    }
    // 85 methods, 85 different characters.
    EXPECT_EQ(85u, kSeen.size());

    // The two names that do not say what they give.
    EXPECT_EQ("^", kM.tild());
    // Char 10 is the line feed, the same character as the table's '\n' entry.
    EXPECT_EQ(std::string(1, (char)10), kM.CR());
    // The literal is one backslash character, escaped.
    EXPECT_EQ("\\", kM.antislash());
}
