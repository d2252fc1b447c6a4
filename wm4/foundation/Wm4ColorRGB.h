// Colours with float channels, nominally in [0, 1].
#pragma once

namespace Wm4
{

// Holds red, green and blue as floats at indices 0, 1 and 2. Nothing enforces the nominal range.
class ColorRGB
{
public:
    // Black.
    constexpr ColorRGB() : m_afTuple{0.0f, 0.0f, 0.0f} {}
    // Stores the values as given, without clamping.
    constexpr ColorRGB(float fR, float fG, float fB) : m_afTuple{fR, fG, fB} {}
    // Reads exactly three floats, so the pointer must have at least that many. Because the
    // constructor is explicit, a float pointer never turns into a colour implicitly.
    explicit ColorRGB(const float* afTuple) : m_afTuple{afTuple[0], afTuple[1], afTuple[2]} {}

    // Exposes the tuple as an array for calls that take float pointers. Writes through the
    // non-const form change the colour.
    operator const float*() const { return m_afTuple; }
    operator float*() { return m_afTuple; }
    // The index is not checked, so it must be 0, 1 or 2.
    float operator[](int i) const { return m_afTuple[i]; }
    float& operator[](int i) { return m_afTuple[i]; }
    float R() const { return m_afTuple[0]; }
    float& R() { return m_afTuple[0]; }
    float G() const { return m_afTuple[1]; }
    float& G() { return m_afTuple[1]; }
    float B() const { return m_afTuple[2]; }
    float& B() { return m_afTuple[2]; }

    bool operator==(const ColorRGB& rkC) const;
    bool operator!=(const ColorRGB& rkC) const { return !operator==(rkC); }
    // Orders R first, then G, then B, so colours can be sorted or used as ordered keys.
    bool operator<(const ColorRGB& rkC) const;

    ColorRGB operator+(const ColorRGB& rkC) const;
    ColorRGB operator-(const ColorRGB& rkC) const;
    // Channel-wise product.
    ColorRGB operator*(const ColorRGB& rkC) const;
    // Scales every channel without clamping. For example, white times 2 gives (2, 2, 2).
    ColorRGB operator*(float fScalar) const;
    ColorRGB& operator+=(const ColorRGB& rkC);
    ColorRGB& operator-=(const ColorRGB& rkC);
    ColorRGB& operator*=(const ColorRGB& rkC);
    ColorRGB& operator*=(float fScalar);

    // Channels clamped to [0, 1].
    void Clamp();
    // When a channel exceeds 1, all are divided by the largest one.
    void ScaleByMax();

    static const ColorRGB BLACK;
    static const ColorRGB WHITE;
    static const ColorRGB INVALID;  // (-1, -1, -1)

private:
    float m_afTuple[3];
};

// Lets the scalar come first, as in 0.5f * kColor, with the same result as kColor * 0.5f.
inline ColorRGB operator*(float fScalar, const ColorRGB& rkC)
{
    return rkC * fScalar;
}

// Holds red, green, blue and alpha as floats at indices 0 to 3. The arithmetic treats alpha like
// the other channels.
class ColorRGBA
{
public:
    // Transparent black.
    constexpr ColorRGBA() : m_afTuple{0.0f, 0.0f, 0.0f, 0.0f} {}
    constexpr ColorRGBA(float fR, float fG, float fB, float fA) : m_afTuple{fR, fG, fB, fA} {}
    // Reads exactly four floats from the pointer.
    explicit ColorRGBA(const float* afTuple)
        : m_afTuple{afTuple[0], afTuple[1], afTuple[2], afTuple[3]}
    {
    }

    operator const float*() const { return m_afTuple; }
    operator float*() { return m_afTuple; }
    // The index is not checked, so it must be 0 to 3.
    float operator[](int i) const { return m_afTuple[i]; }
    float& operator[](int i) { return m_afTuple[i]; }
    float R() const { return m_afTuple[0]; }
    float& R() { return m_afTuple[0]; }
    float G() const { return m_afTuple[1]; }
    float& G() { return m_afTuple[1]; }
    float B() const { return m_afTuple[2]; }
    float& B() { return m_afTuple[2]; }
    float A() const { return m_afTuple[3]; }
    float& A() { return m_afTuple[3]; }

    bool operator==(const ColorRGBA& rkC) const;
    bool operator!=(const ColorRGBA& rkC) const { return !operator==(rkC); }
    // Alpha comes last in the order, so it decides only between colours whose R, G and B are
    // equal.
    bool operator<(const ColorRGBA& rkC) const;

    ColorRGBA operator+(const ColorRGBA& rkC) const;
    ColorRGBA operator-(const ColorRGBA& rkC) const;
    // Channel-wise product.
    ColorRGBA operator*(const ColorRGBA& rkC) const;
    // Scales alpha too. For example, (1, 1, 1, 1) times 0.5 gives (0.5, 0.5, 0.5, 0.5).
    ColorRGBA operator*(float fScalar) const;
    ColorRGBA& operator+=(const ColorRGBA& rkC);
    ColorRGBA& operator-=(const ColorRGBA& rkC);
    ColorRGBA& operator*=(const ColorRGBA& rkC);
    ColorRGBA& operator*=(float fScalar);

    // Channels clamped to [0, 1].
    void Clamp();
    // When a colour channel exceeds 1, R, G and B are divided by the largest
    // of them; alpha is clamped to [0, 1].
    void ScaleByMax();

    static const ColorRGBA BLACK;   // (0, 0, 0, 1)
    static const ColorRGBA WHITE;   // (1, 1, 1, 1)
    static const ColorRGBA INVALID; // (-1, -1, -1, -1)

private:
    float m_afTuple[4];
};

// The scalar may come first, and alpha is scaled along with the colour channels.
inline ColorRGBA operator*(float fScalar, const ColorRGBA& rkC)
{
    return rkC * fScalar;
}

}
