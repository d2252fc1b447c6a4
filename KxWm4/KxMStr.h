// One-character strings, for texts put together at run time.
#pragma once

#include <string>

namespace KxWm4
{

// Each method returns a string of exactly one character. Notes: tild gives
// the circumflex "^", CR gives a line feed, and the "&" method is named
// and_ because "and" is a reserved word of C++.
class MStr
{
public:
    // The class holds no fields, so every instance behaves the same and costs nothing beyond the
    // object itself.
    MStr();
    // Virtual so that deleting a derived object through an MStr pointer runs the derived
    // destructor.
    virtual ~MStr();
    // Copy construction and assignment are user-declared but copy nothing, since there is no
    // state.
    MStr(const MStr&);
    MStr& operator=(const MStr&);

    // Punctuation and separators, each returned by value as a fresh one-character string.
    std::string dot() const;
    std::string dotInter() const;
    std::string dotExcl() const;
    std::string plus() const;
    std::string equal() const;
    std::string dollar() const;
    std::string and_() const;
    std::string at() const;
    std::string slash() const;
    std::string antislash() const;
    std::string dash() const;
    std::string underscore() const;
    std::string tild() const;
    std::string parenthOn() const;
    std::string parenthOff() const;
    std::string bracketOn() const;
    std::string bracketOff() const;
    std::string braceOn() const;
    std::string braceOff() const;
    std::string comma() const;
    // CR and space give white-space characters; the other methods give visible ones.
    std::string CR() const;
    std::string pipe() const;
    std::string space() const;
    // Digit characters, returned as text rather than as numbers.
    std::string zero() const;
    std::string one() const;
    std::string two() const;
    std::string three() const;
    std::string four() const;
    std::string five() const;
    std::string six() const;
    std::string seven() const;
    std::string eight() const;
    std::string nine() const;
    // Lowercase letters a to z, one method per letter.
    std::string a() const;
    std::string b() const;
    std::string c() const;
    std::string d() const;
    std::string e() const;
    std::string f() const;
    std::string g() const;
    std::string h() const;
    std::string i() const;
    std::string j() const;
    std::string k() const;
    std::string l() const;
    std::string m() const;
    std::string n() const;
    std::string o() const;
    std::string p() const;
    std::string q() const;
    std::string r() const;
    std::string s() const;
    std::string t() const;
    std::string u() const;
    std::string v() const;
    std::string w() const;
    std::string x() const;
    std::string y() const;
    std::string z() const;
    // Uppercase letters A to Z, differing from the lowercase methods only by case.
    std::string A() const;
    std::string B() const;
    std::string C() const;
    std::string D() const;
    std::string E() const;
    std::string F() const;
    std::string G() const;
    std::string H() const;
    std::string I() const;
    std::string J() const;
    std::string K() const;
    std::string L() const;
    std::string M() const;
    std::string N() const;
    std::string O() const;
    std::string P() const;
    std::string Q() const;
    std::string R() const;
    std::string S() const;
    std::string T() const;
    std::string U() const;
    std::string V() const;
    std::string W() const;
    std::string X() const;
    std::string Y() const;
    std::string Z() const;
};

}
