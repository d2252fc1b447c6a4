/*
 * Defines MStr, an object without state whose methods each return a new one-character std::string,
 * so that texts can be assembled at run time by concatenating calls. No member keeps data, so
 * construction, copying and assignment have nothing to do. Every method gives the same result on
 * any instance.
 */
#include "KxMStr.h"

namespace KxWm4
{

// Nothing to initialise, because the class has no fields.
MStr::MStr()
{
}

// Empty, because there is nothing to release.
MStr::~MStr()
{
}

// There is no state to carry, so the copy is just another empty instance and the unnamed parameter
// is never read.
MStr::MStr(const MStr&)
{
}

// Assignment likewise copies nothing and returns this object, so chains such as a = b = c still
// compile and behave as expected.
MStr& MStr::operator=(const MStr&)
{
    return *this;
}

// Each method builds its result with the (count, character) string constructor and a count of 1,
// so the result always has size 1. For example, s() + dot() + t() yields the three-character text
// "s.t".
std::string MStr::dot() const { return std::string(1, '.'); }
// dotInter and dotExcl give the question mark and the exclamation mark.
std::string MStr::dotInter() const { return std::string(1, '?'); }
std::string MStr::dotExcl() const { return std::string(1, '!'); }
std::string MStr::plus() const { return std::string(1, '+'); }
std::string MStr::equal() const { return std::string(1, '='); }
std::string MStr::dollar() const { return std::string(1, '$'); }
std::string MStr::and_() const { return std::string(1, '&'); }
std::string MStr::at() const { return std::string(1, '@'); }
std::string MStr::slash() const { return std::string(1, '/'); }
// The escaped literal is a single backslash character, so antislash() has size 1, not 2.
std::string MStr::antislash() const { return std::string(1, '\\'); }
std::string MStr::dash() const { return std::string(1, '-'); }
std::string MStr::underscore() const { return std::string(1, '_'); }
std::string MStr::tild() const { return std::string(1, '^'); }
// Opening and closing pairs come in On/Off order: parentheses, then brackets, then braces.
std::string MStr::parenthOn() const { return std::string(1, '('); }
std::string MStr::parenthOff() const { return std::string(1, ')'); }
std::string MStr::bracketOn() const { return std::string(1, '['); }
std::string MStr::bracketOff() const { return std::string(1, ']'); }
std::string MStr::braceOn() const { return std::string(1, '{'); }
std::string MStr::braceOff() const { return std::string(1, '}'); }
std::string MStr::comma() const { return std::string(1, ','); }
std::string MStr::CR() const { return std::string(1, '\n'); }
std::string MStr::pipe() const { return std::string(1, '|'); }
// space() is one blank, not an empty string.
std::string MStr::space() const { return std::string(1, ' '); }
// Digits are the characters '0' to '9', not numeric values, so zero() is the text "0" of size 1
// and not a string holding a zero byte.
std::string MStr::zero() const { return std::string(1, '0'); }
std::string MStr::one() const { return std::string(1, '1'); }
std::string MStr::two() const { return std::string(1, '2'); }
std::string MStr::three() const { return std::string(1, '3'); }
std::string MStr::four() const { return std::string(1, '4'); }
std::string MStr::five() const { return std::string(1, '5'); }
std::string MStr::six() const { return std::string(1, '6'); }
std::string MStr::seven() const { return std::string(1, '7'); }
std::string MStr::eight() const { return std::string(1, '8'); }
std::string MStr::nine() const { return std::string(1, '9'); }
// Lowercase letters, with one method per letter from a to z, each named after its letter.
std::string MStr::a() const { return std::string(1, 'a'); }
std::string MStr::b() const { return std::string(1, 'b'); }
std::string MStr::c() const { return std::string(1, 'c'); }
std::string MStr::d() const { return std::string(1, 'd'); }
std::string MStr::e() const { return std::string(1, 'e'); }
std::string MStr::f() const { return std::string(1, 'f'); }
std::string MStr::g() const { return std::string(1, 'g'); }
std::string MStr::h() const { return std::string(1, 'h'); }
std::string MStr::i() const { return std::string(1, 'i'); }
std::string MStr::j() const { return std::string(1, 'j'); }
std::string MStr::k() const { return std::string(1, 'k'); }
std::string MStr::l() const { return std::string(1, 'l'); }
std::string MStr::m() const { return std::string(1, 'm'); }
std::string MStr::n() const { return std::string(1, 'n'); }
std::string MStr::o() const { return std::string(1, 'o'); }
std::string MStr::p() const { return std::string(1, 'p'); }
std::string MStr::q() const { return std::string(1, 'q'); }
std::string MStr::r() const { return std::string(1, 'r'); }
std::string MStr::s() const { return std::string(1, 's'); }
std::string MStr::t() const { return std::string(1, 't'); }
std::string MStr::u() const { return std::string(1, 'u'); }
std::string MStr::v() const { return std::string(1, 'v'); }
std::string MStr::w() const { return std::string(1, 'w'); }
std::string MStr::x() const { return std::string(1, 'x'); }
std::string MStr::y() const { return std::string(1, 'y'); }
std::string MStr::z() const { return std::string(1, 'z'); }
// Uppercase letters follow the same pattern. C++ names are case sensitive, so a() and A() are
// distinct methods returning "a" and "A".
std::string MStr::A() const { return std::string(1, 'A'); }
std::string MStr::B() const { return std::string(1, 'B'); }
std::string MStr::C() const { return std::string(1, 'C'); }
std::string MStr::D() const { return std::string(1, 'D'); }
std::string MStr::E() const { return std::string(1, 'E'); }
std::string MStr::F() const { return std::string(1, 'F'); }
std::string MStr::G() const { return std::string(1, 'G'); }
std::string MStr::H() const { return std::string(1, 'H'); }
std::string MStr::I() const { return std::string(1, 'I'); }
std::string MStr::J() const { return std::string(1, 'J'); }
std::string MStr::K() const { return std::string(1, 'K'); }
std::string MStr::L() const { return std::string(1, 'L'); }
std::string MStr::M() const { return std::string(1, 'M'); }
std::string MStr::N() const { return std::string(1, 'N'); }
std::string MStr::O() const { return std::string(1, 'O'); }
std::string MStr::P() const { return std::string(1, 'P'); }
std::string MStr::Q() const { return std::string(1, 'Q'); }
std::string MStr::R() const { return std::string(1, 'R'); }
std::string MStr::S() const { return std::string(1, 'S'); }
std::string MStr::T() const { return std::string(1, 'T'); }
std::string MStr::U() const { return std::string(1, 'U'); }
std::string MStr::V() const { return std::string(1, 'V'); }
std::string MStr::W() const { return std::string(1, 'W'); }
std::string MStr::X() const { return std::string(1, 'X'); }
std::string MStr::Y() const { return std::string(1, 'Y'); }
std::string MStr::Z() const { return std::string(1, 'Z'); }

}
