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

// The source byte of channel c (0 to 3) of a texel, counted from its pixel.
constexpr int ChannelByte(int c, bool bSwap)
{
    return c < 3 ? (bSwap ? 2 - c : c) : 3;
}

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

// Mirrored 3-byte rows: with red and blue swapped, the row's bytes in
// reverse order, 32 per step.
struct Mirror33
{
    typedef __m256i Vec;
    struct Consts
    {
        __m256i Reverse;
    };
    enum
    {
        SB = 3, DB = 3, SWAP = 1, ALPHA = 0, REVERSE = 1, BLOCK = 32, GROUP = 5, UNROLL = 60,
        OVER = 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return 3 * n; }
    KX_AVX2 Vec Pin(Vec kV)
    {
        asm volatile("" : "+x"(kV));
        return kV;
    }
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

// Mirrored 4-byte pixels into 4-byte texels, 8 per step: the 8 pixels that
// end where the step's texels start from the row's end, reversed in each
// half, the halves exchanged. The fourth texel bytes are kept (unless alpha
// is copied): the old ones are read first, which also brings the
// destination's cache line in ahead of the store.
template <bool SW, bool AL>
struct Mirror44
{
    typedef __m256i Vec;
    struct Consts
    {
        __m256i Shuffle, Keep;
    };
    enum
    {
        SB = 4, DB = 4, SWAP = SW, ALPHA = AL, REVERSE = 1, BLOCK = 8, GROUP = 4, UNROLL = 84,
        OVER = 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return n; }
    KX_AVX2 Vec Pin(Vec kV)
    {
        asm volatile("" : "+x"(kV));
        return kV;
    }
    __attribute__((target("avx2"))) static Consts Make()
    {
        return {LaneShuffle([](int, int b)
            {
                const int p = 3 - b / 4, c = b % 4;
                return c < 3 || AL ? 4 * p + ChannelByte(c, SW) : -1;
            }),
            _mm256_set1_epi32((int)0xFF000000u)};
    }
    KX_AVX2 Vec Load(const Consts&, const unsigned char* pucSrc, std::ptrdiff_t iUnits,
        std::ptrdiff_t u)
    {
        return _mm256_loadu_si256((const __m256i*)(pucSrc + 4 * (iUnits - u - 8)));
    }
    KX_AVX2 void Store(const Consts& rkC, unsigned char* pucDst, std::ptrdiff_t u, Vec kV)
    {
        __m256i* pkD = (__m256i*)(pucDst + 4 * u);
        kV = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(kV, rkC.Shuffle), 0x4E);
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

// Mirrored 3-byte rows: the row's bytes in reverse order, 64 per step.
struct Mirror33
{
    typedef __m512i Vec;
    struct Consts
    {
        __m512i Reverse;
    };
    enum
    {
        SB = 3, DB = 3, SWAP = 1, ALPHA = 0, REVERSE = 1, BLOCK = 64, GROUP = 15, UNROLL = 30,
        OVER = 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return 3 * n; }
    KX_VBMI Vec Pin(Vec kV)
    {
        asm volatile("" : "+v"(kV));
        return kV;
    }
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
struct RowsTo4
{
    typedef __m512i Vec;
    struct Consts
    {
        __m512i Index;
    };
    enum
    {
        SB = S, DB = 4, SWAP = SW, ALPHA = AL, REVERSE = REV, BLOCK = 16, GROUP = 20, UNROLL = 60,
        OVER = S == 3 ? 16 : 0
    };
    static std::ptrdiff_t Units(std::ptrdiff_t n) { return n; }
    KX_VBMI Vec Pin(Vec kV)
    {
        asm volatile("" : "+v"(kV));
        return kV;
    }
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

// Mirrored frames only: the forward ones keep the row converters, which
// the processor's prefetch follows.
FrameFunction PickAvx2(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha)
{
    using namespace Avx2Steps;
    if (iSrcBytes == 3 && iDstBytes == 3)
    {
        return &StepFrame<Mirror33>;
    }
    if (iSrcBytes == 4 && iDstBytes == 4)
    {
        if (bSwap)
        {
            return bAlpha ? &StepFrame<Mirror44<true, true>> : &StepFrame<Mirror44<true, false>>;
        }
        return bAlpha ? &StepFrame<Mirror44<false, true>> : &StepFrame<Mirror44<false, false>>;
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
    if (ePath == PATH_AVX2 && bReverse)
    {
        return PickAvx2(iSrcBytes, iDstBytes, bSwap, bAlpha);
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
