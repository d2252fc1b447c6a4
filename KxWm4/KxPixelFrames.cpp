// Stepped frame converters: each row of the frame runs as the same written-out
// sequence of vector steps, so that every load and every store of the
// sequence reaches the same place of each row and its addresses advance by
// the row stride from one row to the next. The processor's prefetch follows
// such instructions; it does not follow a loop that walks each row
// backwards (a mirrored row) and then jumps to the next one, which made the
// mirrored frames about twice as slow as a copy of the same bytes when the
// frame fits in the second-level cache. Within a step group the loads come
// before the stores, in ascending source order.
#include "KxPixelFrames.h"
#include "KxPixelRowKernels.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_PIXEL_FRAMES_SIMD 1
#endif

namespace KxWm4
{
namespace PixelRows
{

#ifdef KX_PIXEL_FRAMES_SIMD

namespace
{

namespace Avx2Steps
{

#define KX_STEPS_TARGET "avx2"
#define KX_AVX2 __attribute__((target("avx2"), always_inline)) static inline

// An in-lane shuffle: byte b of half h from byte oByte(h, b) of that half
// (none, a zero, where it is negative).
template <class F>
__attribute__((target("avx2"))) __m256i LaneShuffle(F oByte)
{
    alignas(32) signed char acMask[32];
    for (int k = 0; k < 32; k++)
    {
        const int b = oByte(k / 16, k % 16);
        acMask[k] = (signed char)(b < 0 ? 0x80 : b);
    }
    return _mm256_load_si256((const __m256i*)acMask);
}

// The steps of a layout that loads one 32-byte register.
struct OneRegister
{
    typedef __m256i Vec;
    KX_AVX2 Vec Pin(Vec kV)
    {
        asm volatile("" : "+x"(kV));
        return kV;
    }
};

// Mirrored 3-byte rows: with red and blue swapped, the row's bytes in
// reverse order, 32 per step.
struct Mirror33 : OneRegister
{
    struct Consts
    {
        __m256i Reverse;
    };
    enum
    {
        SB = 3, DB = 3, SWAP = 1, ALPHA = 0, REVERSE = 1, BLOCK = 32, GROUP = 5, UNROLL = 60,
        FGROUP = 0, OVER = 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return 3 * n; }
    __attribute__((target("avx2"))) static Consts Make()
    {
        return {LaneShuffle([](int, int b) { return 15 - b; })};
    }
    KX_AVX2 Vec Load(const Consts&, const unsigned char* pucSrc, std::ptrdiff_t iUnits,
        std::ptrdiff_t u)
    {
        return _mm256_loadu_si256((const __m256i*)(pucSrc + iUnits - u - 32));
    }
    KX_AVX2 void Store(const Consts& rkC, unsigned char* pucDst, std::ptrdiff_t u, Vec kV)
    {
        _mm256_storeu_si256((__m256i*)(pucDst + u),
            _mm256_permute4x64_epi64(_mm256_shuffle_epi8(kV, rkC.Reverse), 0x4E));
    }
};

// Forward 3-byte rows with red and blue swapped, 96 bytes per step. A texel
// byte comes from at most two bytes before or after its own place, so each
// 32-byte output vector is made from the 32 bytes loaded 2 bytes before it
// (the bytes that lie in each 16-byte half of them) and the 32 bytes that
// start 14 bytes later (the rest): the upper half of that load and the
// lower half of the next one, one shuffle each, the other bytes zeroed,
// then OR. A step starts on a texel, so one set of shuffles serves every
// step.
struct Forward33
{
    struct Vec
    {
        __m256i A, B, C;
        __m128i D;
    };
    struct Consts
    {
        __m256i First[3], Second[3];
    };
    enum
    {
        SB = 3, DB = 3, SWAP = 1, ALPHA = 0, REVERSE = 0, BLOCK = 96, GROUP = 1, UNROLL = 1,
        FGROUP = 1, OVER = 14
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return 3 * n; }
    KX_AVX2 Vec Pin(Vec kV)
    {
        asm volatile("" : "+x"(kV.A), "+x"(kV.B), "+x"(kV.C), "+x"(kV.D));
        return kV;
    }
    __attribute__((target("avx2"))) static Consts Make()
    {
        Consts kC;
        for (int v = 0; v < 3; v++)
        {
            // Texel byte t = 32 v + 16 h + b of the step comes from byte
            // 3 (t / 3) + 2 - t % 3 of it; the first load holds bytes
            // 32 v - 2 + 16 h + [0, 16) in half h, the second one
            // 32 v + 14 + 16 h + [0, 16).
            auto Source = [v](int h, int b)
            {
                const int t = 32 * v + 16 * h + b;
                return 3 * (t / 3) + 2 - t % 3;
            };
            kC.First[v] = LaneShuffle([&](int h, int b)
                {
                    const int i = Source(h, b) - (32 * v - 2 + 16 * h);
                    return i >= 0 && i < 16 ? i : -1;
                });
            kC.Second[v] = LaneShuffle([&](int h, int b)
                {
                    const int i = Source(h, b) - (32 * v - 2 + 16 * h);
                    return i >= 0 && i < 16 ? -1 : Source(h, b) - (32 * v + 14 + 16 * h);
                });
        }
        return kC;
    }
    KX_AVX2 Vec Load(const Consts&, const unsigned char* pucSrc, std::ptrdiff_t,
        std::ptrdiff_t u)
    {
        const unsigned char* pucS = pucSrc + u - 2;
        return {_mm256_loadu_si256((const __m256i*)pucS),
            _mm256_loadu_si256((const __m256i*)(pucS + 32)),
            _mm256_loadu_si256((const __m256i*)(pucS + 64)),
            _mm_loadu_si128((const __m128i*)(pucS + 96))};
    }
    KX_AVX2 void Store(const Consts& rkC, unsigned char* pucDst, std::ptrdiff_t u, Vec kV)
    {
        const __m256i kD = _mm256_castsi128_si256(kV.D);
        const __m256i akFirst[3] = {kV.A, kV.B, kV.C};
        const __m256i akSecond[3] = {_mm256_permute2x128_si256(kV.A, kV.B, 0x21),
            _mm256_permute2x128_si256(kV.B, kV.C, 0x21), _mm256_permute2x128_si256(kV.C, kD, 0x21)};
        for (int v = 0; v < 3; v++)
        {
            _mm256_storeu_si256((__m256i*)(pucDst + u + 32 * v),
                _mm256_or_si256(_mm256_shuffle_epi8(akFirst[v], rkC.First[v]),
                    _mm256_shuffle_epi8(akSecond[v], rkC.Second[v])));
        }
    }
};

// 4-byte pixels into 4-byte texels, 8 per step: one shuffle inside each
// 16-byte half. A mirrored row takes the 8 pixels that end where the step's
// texels start from the row's end, reversed in each half, the halves
// exchanged. The fourth texel bytes are kept (unless alpha is copied): the
// old ones are read first, which also brings the destination's cache line
// in ahead of the store.
template <bool SW, bool AL, bool REV>
struct Rows44 : OneRegister
{
    struct Consts
    {
        __m256i Shuffle, Keep;
    };
    enum
    {
        SB = 4, DB = 4, SWAP = SW, ALPHA = AL, REVERSE = REV, BLOCK = 8, GROUP = 4, UNROLL = 84,
        FGROUP = 4, OVER = 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return n; }
    __attribute__((target("avx2"))) static Consts Make()
    {
        return {LaneShuffle([](int, int b)
            {
                const int p = REV ? 3 - b / 4 : b / 4, c = b % 4;
                return c < 3 || AL ? 4 * p + ChannelByte(c, SW) : -1;
            }),
            _mm256_set1_epi32((int)0xFF000000u)};
    }
    KX_AVX2 Vec Load(const Consts&, const unsigned char* pucSrc, std::ptrdiff_t iUnits,
        std::ptrdiff_t u)
    {
        return _mm256_loadu_si256((const __m256i*)(pucSrc + 4 * (REV ? iUnits - u - 8 : u)));
    }
    KX_AVX2 void Store(const Consts& rkC, unsigned char* pucDst, std::ptrdiff_t u, Vec kV)
    {
        __m256i* pkD = (__m256i*)(pucDst + 4 * u);
        kV = _mm256_shuffle_epi8(kV, rkC.Shuffle);
        if (REV)
        {
            kV = _mm256_permute4x64_epi64(kV, 0x4E);
        }
        if (!AL)
        {
            kV = _mm256_or_si256(kV, _mm256_and_si256(_mm256_loadu_si256(pkD), rkC.Keep));
        }
        _mm256_storeu_si256(pkD, kV);
    }
};

#include "KxPixelFrameSteps.inl"

#undef KX_AVX2
#undef KX_STEPS_TARGET

}

namespace VbmiSteps
{

#define KX_STEPS_TARGET "avx512f,avx512bw,avx512vbmi"
#define KX_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline

// A byte permutation over a 64-byte register: output byte o from oByte(o).
// (The permutations below are written in their zero-masking form with every
// byte kept: the plain form makes GCC warn of an undefined operand.)
template <class F>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) __m512i Permutation(F oByte)
{
    alignas(64) unsigned char aucIndex[64];
    for (int o = 0; o < 64; o++)
    {
        aucIndex[o] = (unsigned char)oByte(o);
    }
    return _mm512_load_si512((const void*)aucIndex);
}

// The steps of a layout that loads one 64-byte register.
struct OneRegister
{
    typedef __m512i Vec;
    KX_VBMI Vec Pin(Vec kV)
    {
        asm volatile("" : "+v"(kV));
        return kV;
    }
};

// Mirrored 3-byte rows: the row's bytes in reverse order, 64 per step.
struct Mirror33 : OneRegister
{
    struct Consts
    {
        __m512i Reverse;
    };
    enum
    {
        SB = 3, DB = 3, SWAP = 1, ALPHA = 0, REVERSE = 1, BLOCK = 64, GROUP = 15, UNROLL = 30,
        FGROUP = 0, OVER = 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return 3 * n; }
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) static Consts Make()
    {
        return {Permutation([](int o) { return 63 - o; })};
    }
    KX_VBMI Vec Load(const Consts&, const unsigned char* pucSrc, std::ptrdiff_t iUnits,
        std::ptrdiff_t u)
    {
        return _mm512_loadu_si512((const void*)(pucSrc + iUnits - u - 64));
    }
    KX_VBMI void Store(const Consts& rkC, unsigned char* pucDst, std::ptrdiff_t u, Vec kV)
    {
        _mm512_storeu_si512((void*)(pucDst + u), _mm512_maskz_permutexvar_epi8(~(__mmask64)0, rkC.Reverse, kV));
    }
};

// 3- or 4-byte pixels into 4-byte texels, 16 per step, through one byte
// permutation; the fourth texel bytes are left out of the store unless
// alpha is copied. A 3-byte step loads 64 bytes for its 48 (the extra ones
// after them).
template <int S, bool SW, bool AL, bool REV>
struct RowsTo4 : OneRegister
{
    struct Consts
    {
        __m512i Index;
    };
    enum
    {
        SB = S, DB = 4, SWAP = SW, ALPHA = AL, REVERSE = REV, BLOCK = 16, GROUP = 20, UNROLL = 60,
        FGROUP = 0, OVER = S == 3 ? 16 : 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return n; }
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) static Consts Make()
    {
        return {Permutation([](int o)
            {
                const int p = REV ? 15 - o / 4 : o / 4, c = o % 4;
                return c < 3 || S == 4 ? S * p + ChannelByte(c, SW) : 0;
            })};
    }
    KX_VBMI Vec Load(const Consts&, const unsigned char* pucSrc, std::ptrdiff_t iUnits,
        std::ptrdiff_t u)
    {
        return _mm512_loadu_si512((const void*)(pucSrc + S * (REV ? iUnits - u - 16 : u)));
    }
    KX_VBMI void Store(const Consts& rkC, unsigned char* pucDst, std::ptrdiff_t u, Vec kV)
    {
        const __m512i kT = _mm512_maskz_permutexvar_epi8(~(__mmask64)0, rkC.Index, kV);
        if (AL)
        {
            _mm512_storeu_si512((void*)(pucDst + 4 * u), kT);
        }
        else
        {
            _mm512_mask_storeu_epi8(pucDst + 4 * u, (__mmask64)0x7777777777777777ull, kT);
        }
    }
};

#include "KxPixelFrameSteps.inl"

#undef KX_VBMI
#undef KX_STEPS_TARGET

}

// 3-byte frames, and 4-byte frames into 4-byte texels; 3-byte frames into
// 4-byte texels load from 32-byte boundaries.
template <bool REV>
FrameFunction PickAvx2(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha)
{
    using namespace Avx2Steps;
    if (iSrcBytes == 3 && iDstBytes == 3)
    {
        return REV ? &StepFrame<Mirror33> : &StepFrame<Forward33>;
    }
    if (iSrcBytes == 3)
    {
        return PickAlignedFrameAvx2(iSrcBytes, iDstBytes, bSwap, REV);
    }
    if (iSrcBytes == 4 && iDstBytes == 4)
    {
        if (bSwap)
        {
            return bAlpha ? &StepFrame<Rows44<true, true, REV>>
                          : &StepFrame<Rows44<true, false, REV>>;
        }
        return bAlpha ? &StepFrame<Rows44<false, true, REV>>
                      : &StepFrame<Rows44<false, false, REV>>;
    }
    return nullptr;
}

// Mirrored frames, and forward ones into 4-byte texels (forward 3-byte
// frames keep their own converter).
template <bool REV>
FrameFunction PickVbmi(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha)
{
    using namespace VbmiSteps;
    if (iSrcBytes == 3 && iDstBytes == 3)
    {
        return REV ? &StepFrame<Mirror33> : nullptr;
    }
    if (iSrcBytes == 3 && iDstBytes == 4)
    {
        return bSwap ? &StepFrame<RowsTo4<3, true, false, REV>>
                     : &StepFrame<RowsTo4<3, false, false, REV>>;
    }
    if (iSrcBytes == 4 && iDstBytes == 4)
    {
        if (bSwap)
        {
            return bAlpha ? &StepFrame<RowsTo4<4, true, true, REV>>
                          : &StepFrame<RowsTo4<4, true, false, REV>>;
        }
        return bAlpha ? &StepFrame<RowsTo4<4, false, true, REV>>
                      : &StepFrame<RowsTo4<4, false, false, REV>>;
    }
    return nullptr;
}

}

#endif

FrameFunction PickSteppedFrame(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha,
    bool bReverse, Path ePath)
{
#ifdef KX_PIXEL_FRAMES_SIMD
    if (ePath == PATH_VBMI)
    {
        return bReverse ? PickVbmi<true>(iSrcBytes, iDstBytes, bSwap, bAlpha)
                        : PickVbmi<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);
    }
    if (ePath == PATH_AVX2)
    {
        return bReverse ? PickAvx2<true>(iSrcBytes, iDstBytes, bSwap, bAlpha)
                        : PickAvx2<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);
    }
#else
    (void)iSrcBytes;
    (void)iDstBytes;
    (void)bSwap;
    (void)bAlpha;
    (void)bReverse;
    (void)ePath;
#endif
    return nullptr;
}

}
}
